#pragma once
// Bulk tensor copies from global to shared memory and the proxy fence that orders ordinary
// shared-memory accesses against them. A copy writes the box at coordinates (c0 = column,
// c1 = row) of a 2-D tensor map to `destination` (128-byte aligned; 1024-byte aligned for the
// layouts.h swizzle formula) and completes the box's bytes on `barrier`, which the issuing
// thread announces with mbarrier_arrive_expect_tx. Elements outside the tensor arrive as zero.
// The bytes are only there once a wait on the barrier has seen the phase complete. The
// destination is the block's own shared memory (.shared::cta): with a cluster destination the
// compiler adds a check of the cluster rank and a fallback call at every copy.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include "sim/executor/bulk_copy.h"
#else
#include "pack/kernels/device/ptx_operands.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

inline void bulk_tensor_load_2d(void* destination, const void* tensor_map, int c0, int c1,
                                std::uint64_t* barrier) {
  ::tvx::sim::bulk_tensor_load_2d(destination, tensor_map, c0, c1, barrier);
}

// fence.proxy.async.shared::cta: an ordering point; the CPU device has nothing to order.
inline void fence_proxy_async_shared() {}

#else

TVX_DEVICE void bulk_tensor_load_2d(void* destination, const void* tensor_map, int c0, int c1,
                                    std::uint64_t* barrier) {
  asm volatile(
      "cp.async.bulk.tensor.2d.shared::cta.global.tile.mbarrier::complete_tx::bytes "
      "[%0], [%1, {%2, %3}], [%4];" ::"r"(shared_address(destination)),
      "l"(reinterpret_cast<std::uint64_t>(tensor_map)), "r"(c0), "r"(c1),
      "r"(shared_address(barrier))
      : "memory");
}

TVX_DEVICE void fence_proxy_async_shared() {
  asm volatile("fence.proxy.async.shared::cta;" ::: "memory");
}

#endif

}  // namespace tvx::dev
