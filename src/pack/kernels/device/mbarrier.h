#pragma once
// Transaction barriers (mbarrier objects: 64 bits in shared memory, 8-byte aligned) of one
// block. A phase completes when its expected arrivals have arrived and the transaction bytes
// it expects have landed; waiting names the phase by parity (the k-th use of a barrier waits
// with parity k & 1). On the CPU device a wait that could never complete, or misuse the
// hardware leaves undefined, is a DeviceFault (sim/mbarrier.h says which).

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include "sim/executor/mbarrier.h"
#else
#include "pack/kernels/device/ptx_operands.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

// mbarrier.init: phase 0, `count` arrivals expected per phase (1 .. 2^20 - 1).
inline void mbarrier_init(std::uint64_t* barrier, unsigned count) {
  ::tvx::sim::mbarrier_init(barrier, count);
}

// mbarrier.arrive: one arrival on the current phase.
inline void mbarrier_arrive(std::uint64_t* barrier) { ::tvx::sim::mbarrier_arrive(barrier); }

// mbarrier.arrive.expect_tx: expect `bytes` more transaction bytes, then arrive once.
inline void mbarrier_arrive_expect_tx(std::uint64_t* barrier, unsigned bytes) {
  ::tvx::sim::mbarrier_arrive_expect_tx(barrier, bytes);
}

// mbarrier.try_wait.parity: whether the phase of parity `parity` has completed. On a GPU it
// may give up after a while; the CPU device returns only once the phase has completed.
inline bool mbarrier_try_wait_parity(std::uint64_t* barrier, unsigned parity) {
  return ::tvx::sim::mbarrier_try_wait_parity(barrier, parity);
}

#else

TVX_DEVICE void mbarrier_init(std::uint64_t* barrier, unsigned count) {
  asm volatile("mbarrier.init.shared::cta.b64 [%0], %1;" ::"r"(shared_address(barrier)),
               "r"(count)
               : "memory");
}

TVX_DEVICE void mbarrier_arrive(std::uint64_t* barrier) {
  asm volatile("mbarrier.arrive.shared::cta.b64 _, [%0];" ::"r"(shared_address(barrier))
               : "memory");
}

TVX_DEVICE void mbarrier_arrive_expect_tx(std::uint64_t* barrier, unsigned bytes) {
  asm volatile("mbarrier.arrive.expect_tx.shared::cta.b64 _, [%0], %1;" ::"r"(
                   shared_address(barrier)),
               "r"(bytes)
               : "memory");
}

TVX_DEVICE bool mbarrier_try_wait_parity(std::uint64_t* barrier, unsigned parity) {
  std::uint32_t complete;
  asm volatile(
      "{\n"
      "  .reg .pred done;\n"
      "  mbarrier.try_wait.parity.shared::cta.b64 done, [%1], %2;\n"
      "  selp.u32 %0, 1, 0, done;\n"
      "}"
      : "=r"(complete)
      : "r"(shared_address(barrier)), "r"(parity)
      : "memory");
  return complete != 0;
}

#endif

// Waits until the phase of parity `parity` has completed.
TVX_DEVICE void mbarrier_wait_parity(std::uint64_t* barrier, unsigned parity) {
  while (!mbarrier_try_wait_parity(barrier, parity)) {
  }
}

}  // namespace tvx::dev
