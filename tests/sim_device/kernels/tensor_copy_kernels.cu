// Test kernels for bulk tensor copies and transaction barriers.

#include "tensor_copy_kernels.h"

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/bulk_copy.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/mbarrier.h"
#include "pack/kernels/device/shared_alignment.h"

namespace tvx::device_tests {
namespace {

using dev::launch;

__global__ void tensor_copy_kernel(const void* map, int c0, int c1, unsigned shared_bytes,
                                   unsigned offset, unsigned expect_bytes, unsigned box_bytes,
                                   std::uint8_t* out, std::uint8_t* early) {
  TVX_DYNAMIC_SHARED(dynamic);
  TVX_SHARED(std::uint64_t, barrier);
  unsigned char* const shared = dev::align_shared(dynamic, 1024);
  const unsigned t = threadIdx.x;
  for (unsigned i = t; i < shared_bytes; i += blockDim.x) shared[i] = 0;
  if (t == 0) {
    dev::mbarrier_init(&barrier, 1);
    dev::fence_proxy_async_shared();
  }
  __syncthreads();
  if (t == 0) {
    dev::mbarrier_arrive_expect_tx(&barrier, expect_bytes);
    dev::bulk_tensor_load_2d(shared + offset, map, c0, c1, &barrier);
    if (early != nullptr) *early = shared[offset];
  }
  dev::mbarrier_wait_parity(&barrier, 0);
  for (unsigned i = t; i < box_bytes; i += blockDim.x) out[i] = shared[offset + i];
}

TVX_KERNEL_STATIC_SHARED(tensor_copy_kernel, dev::shared_bytes<std::uint64_t>());

__global__ void mbarrier_phases_kernel(int phases, bool skip_arrival, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[2][64], words);
  TVX_SHARED(std::uint64_t, barrier);
  const unsigned t = threadIdx.x;
  if (t == 0) dev::mbarrier_init(&barrier, 64);
  __syncthreads();
  std::uint32_t wrong = 0;
  for (int k = 0; k < phases; ++k) {
    const unsigned parity = static_cast<unsigned>(k) & 1;
    words[parity][t] = static_cast<std::uint32_t>(k) * 1000 + t;
    if (!(skip_arrival && k == 1 && t == 5)) dev::mbarrier_arrive(&barrier);
    dev::mbarrier_wait_parity(&barrier, parity);
    const unsigned other = (t + 1) % 64;
    wrong += words[parity][other] != static_cast<std::uint32_t>(k) * 1000 + other;
    wrong += !dev::mbarrier_try_wait_parity(&barrier, parity);
  }
  out[t] = wrong;
}

TVX_KERNEL_STATIC_SHARED(mbarrier_phases_kernel,
                         dev::shared_bytes<std::uint32_t[2][64], std::uint64_t>());

__global__ void mbarrier_misuse_kernel(int mode, std::uint64_t* global_word) {
  TVX_SHARED(std::uint64_t, barrier);
  const unsigned t = threadIdx.x;
  switch (static_cast<MbarrierMisuse>(mode)) {
    case MbarrierMisuse::wait_uninitialised:
      dev::mbarrier_wait_parity(&barrier, 0);
      break;
    case MbarrierMisuse::init_twice:
      if (t == 0) {
        dev::mbarrier_init(&barrier, 32);
        dev::mbarrier_init(&barrier, 32);
      }
      break;
    case MbarrierMisuse::arrive_past_phase:
      if (t == 0) {
        dev::mbarrier_init(&barrier, 1);
        dev::mbarrier_arrive(&barrier);
        dev::mbarrier_arrive(&barrier);
      }
      break;
    case MbarrierMisuse::barrier_in_global:
      if (t == 0) dev::mbarrier_init(global_word, 1);
      break;
  }
}

TVX_KERNEL_STATIC_SHARED(mbarrier_misuse_kernel, dev::shared_bytes<std::uint64_t>());

}  // namespace

int launch_tensor_copy(const void* map, int c0, int c1, std::size_t shared_bytes,
                       unsigned offset, unsigned expect_bytes, unsigned box_bytes,
                       std::uint8_t* out, std::uint8_t* early, void* stream) {
  return launch(tensor_copy_kernel, {1}, {64}, shared_bytes + 1024 - 16, stream, map, c0, c1,
                static_cast<unsigned>(shared_bytes), offset, expect_bytes, box_bytes, out, early);
}

int launch_mbarrier_phases(int phases, bool skip_arrival, std::uint32_t* out, void* stream) {
  return launch(mbarrier_phases_kernel, {1}, {64}, 0, stream, phases, skip_arrival, out);
}

int launch_mbarrier_misuse(MbarrierMisuse mode, std::uint64_t* global_word, void* stream) {
  return launch(mbarrier_misuse_kernel, {1}, {32}, 0, stream, static_cast<int>(mode),
                global_word);
}

}  // namespace tvx::device_tests
