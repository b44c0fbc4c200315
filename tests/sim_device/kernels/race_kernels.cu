// Faulty kernels and their twins for the CPU device's race and initialisation checks. They
// build for sm_120a as well: the faults are the hardware's, not the CPU device's.

#include "race_kernels.h"

#include "pack/kernels/device/atomics.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/bulk_copy.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/mbarrier.h"
#include "pack/kernels/device/shared_alignment.h"
#include "pack/kernels/device/warp_shuffle.h"

namespace tvx::device_tests {
namespace {

using dev::launch;

__global__ void missing_barrier_kernel(bool faulty, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[64], s);
  const unsigned t = threadIdx.x;
  s[t] = t + 1;
  if (!faulty) __syncthreads();
  if (t == 0) {
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < 64; ++i) sum += s[i];
    out[0] = sum;
  }
}

TVX_KERNEL_STATIC_SHARED(missing_barrier_kernel, dev::shared_bytes<std::uint32_t[64]>());

__global__ void write_after_read_kernel(bool faulty, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[65], s);
  const unsigned t = threadIdx.x;
  s[t] = 10 * t;
  if (t == 0) s[64] = 640;
  __syncthreads();
  const std::uint32_t v = s[t + 1];
  if (!faulty) __syncthreads();
  s[t] = v + 1;
  out[t] = s[t];
}

TVX_KERNEL_STATIC_SHARED(write_after_read_kernel, dev::shared_bytes<std::uint32_t[65]>());

__global__ void warp_neighbour_kernel(bool faulty, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[32], s);
  const unsigned lane = threadIdx.x;
  s[lane] = 100 + lane;
  if (!faulty) (void)__shfl_xor_sync(0xffffffffu, 0u, 1);
  out[lane] = s[lane ^ 1];
}

TVX_KERNEL_STATIC_SHARED(warp_neighbour_kernel, dev::shared_bytes<std::uint32_t[32]>());

__global__ void stage_overwrite_kernel(const void* map, bool faulty, std::uint8_t* out) {
  TVX_DYNAMIC_SHARED(dynamic);
  TVX_SHARED(std::uint64_t, barrier);
  unsigned char* const stage = dev::align_shared(dynamic, 1024);
  const unsigned t = threadIdx.x;
  if (t == 0) {
    dev::mbarrier_init(&barrier, 1);
    dev::fence_proxy_async_shared();
  }
  __syncthreads();
  if (t == 0) {
    dev::mbarrier_arrive_expect_tx(&barrier, 1024);
    dev::bulk_tensor_load_2d(stage, map, 0, 0, &barrier);
  }
  if (faulty && t == 1) stage[5] = 0xEE;
  dev::mbarrier_wait_parity(&barrier, 0);
  __syncthreads();
  if (!faulty && t == 1) stage[5] = 0xEE;
  __syncthreads();
  for (unsigned i = t; i < 1024; i += blockDim.x) out[i] = stage[i];
}

TVX_KERNEL_STATIC_SHARED(stage_overwrite_kernel, dev::shared_bytes<std::uint64_t>());

__global__ void count_kernel(std::uint32_t* counter) { atomicAdd(counter, 1u); }

}  // namespace

int launch_race(RaceFault fault, bool faulty, std::uint32_t* out, void* stream) {
  switch (fault) {
    case RaceFault::missing_barrier:
      return launch(missing_barrier_kernel, {1}, {64}, 0, stream, faulty, out);
    case RaceFault::write_after_read:
      return launch(write_after_read_kernel, {1}, {64}, 0, stream, faulty, out);
    case RaceFault::warp_without_collective:
      return launch(warp_neighbour_kernel, {1}, {32}, 0, stream, faulty, out);
  }
  return 1;
}

int launch_stage_overwrite(const void* map, bool faulty, std::uint8_t* out, void* stream) {
  return launch(stage_overwrite_kernel, {1}, {64}, 2048, stream, map, faulty, out);
}

int launch_count(unsigned blocks, std::uint32_t* counter, void* stream) {
  return launch(count_kernel, {blocks}, {64}, 0, stream, counter);
}

}  // namespace tvx::device_tests
