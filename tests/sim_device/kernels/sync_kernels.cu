// Test kernels for block barriers, atomics, shared memory, indices and vector accesses.

#include "sync_kernels.h"

#include "pack/kernels/device/atomics.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/vector_access.h"

namespace tvx::device_tests {
namespace {

using dev::launch;

__global__ void barrier_use_kernel(int mode, std::uint32_t* out) {
  const unsigned t = threadIdx.x;
  std::uint32_t passed = 0;
  switch (static_cast<BarrierUse>(mode)) {
    case BarrierUse::uniform:
      for (int i = 0; i < 3; ++i) {
        __syncthreads();
        ++passed;
      }
      break;
    case BarrierUse::two_sites:
      if (t < 32) {
        __syncthreads();
      } else {
        __syncthreads();
      }
      ++passed;
      break;
    case BarrierUse::thread_exits_first:
      if (t == 7) return;
      __syncthreads();
      ++passed;
      break;
    case BarrierUse::uneven_trip_counts:
      for (unsigned i = 0; i < (t == 0 ? 3u : 2u); ++i) {
        __syncthreads();
        ++passed;
      }
      break;
  }
  out[t] = passed;
}

__global__ void atomic_slots_kernel(std::uint32_t* counter, std::uint32_t* slots) {
  slots[blockIdx.x * blockDim.x + threadIdx.x] = atomicAdd(counter, 1u);
}

__global__ void shared_xor_kernel(const std::uint32_t* values, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[4], accumulator);
  const unsigned t = threadIdx.x;
  if (t < 4) accumulator[t] = 0;
  __syncthreads();
  atomicXor(&accumulator[t % 4], values[blockIdx.x * blockDim.x + t]);
  __syncthreads();
  if (t < 4) out[4 * blockIdx.x + t] = accumulator[t];
}

TVX_KERNEL_STATIC_SHARED(shared_xor_kernel, dev::shared_bytes<std::uint32_t[4]>());

__global__ void shared_isolation_kernel(int rounds, std::uint32_t* out) {
  TVX_SHARED(std::uint32_t[128], tags);
  TVX_DYNAMIC_SHARED(dynamic);
  auto* words = reinterpret_cast<std::uint32_t*>(dynamic);
  const unsigned t = threadIdx.x;
  const std::uint32_t mine = blockIdx.x + 1;
  tags[t] = mine;
  words[t] = ~mine;
  std::uint32_t changed = 0;
  for (int r = 0; r < rounds; ++r) {
    __syncthreads();
    const unsigned other = (t + 1 + static_cast<unsigned>(r)) % 128;
    changed += (tags[other] != mine) + (words[other] != ~mine);
  }
  TVX_SHARED(std::uint32_t, total);
  if (t == 0) total = 0;
  __syncthreads();
  atomicAdd(&total, changed);
  __syncthreads();
  if (t == 0) out[blockIdx.x] = total;
}

TVX_KERNEL_STATIC_SHARED(shared_isolation_kernel,
                         dev::shared_bytes<std::uint32_t[128], std::uint32_t>());

__global__ void indices_kernel(std::uint32_t* out) {
  const unsigned block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
  const bool consistent = gridDim.x == 3 && gridDim.y == 2 && gridDim.z == 2 &&
                          blockDim.x == 4 && blockDim.y == 3 && blockDim.z == 2 &&
                          blockIdx.x < 3 && blockIdx.y < 2 && blockIdx.z < 2 &&
                          threadIdx.x < 4 && threadIdx.y < 3 && threadIdx.z < 2;
  out[block * per_block + thread] = consistent ? 1 + (block << 8 | thread) : 0;
}

__global__ void vector_copy_kernel(const std::uint8_t* in, std::uint8_t* out, unsigned offset,
                                   unsigned odd_block) {
  const unsigned o = blockIdx.x == odd_block ? offset + 4 : offset;
  const unsigned at = o + 16 * (blockIdx.x * blockDim.x + threadIdx.x);
  dev::store_u32x4(out + at, dev::load_u32x4(in + at));
}

__global__ void large_static_shared_kernel(std::uint32_t* out) {
  TVX_SHARED(std::uint8_t[40000], buffer);
  TVX_DYNAMIC_SHARED(dynamic);
  buffer[threadIdx.x] = dynamic[threadIdx.x] = static_cast<std::uint8_t>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = buffer[threadIdx.x] + dynamic[threadIdx.x];
}

TVX_KERNEL_STATIC_SHARED(large_static_shared_kernel, dev::shared_bytes<std::uint8_t[40000]>());

// Declares static shared memory but registers none.
__global__ void unregistered_static_shared_kernel(std::uint32_t* out) {
  TVX_SHARED(std::uint8_t[256], buffer);
  buffer[threadIdx.x] = static_cast<std::uint8_t>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = buffer[threadIdx.x];
}

}  // namespace

int launch_barrier_use(BarrierUse mode, std::uint32_t* out, void* stream) {
  return launch(barrier_use_kernel, {1}, {64}, 0, stream, static_cast<int>(mode), out);
}

int launch_atomic_slots(unsigned blocks, std::uint32_t* counter, std::uint32_t* slots,
                        void* stream) {
  return launch(atomic_slots_kernel, {blocks}, {128}, 0, stream, counter, slots);
}

int launch_shared_xor(unsigned blocks, const std::uint32_t* values, std::uint32_t* out,
                      void* stream) {
  return launch(shared_xor_kernel, {blocks}, {256}, 0, stream, values, out);
}

int launch_shared_isolation(unsigned blocks, int rounds, std::uint32_t* out, void* stream) {
  return launch(shared_isolation_kernel, {blocks}, {128}, 128 * sizeof(std::uint32_t), stream,
                rounds, out);
}

int launch_indices(std::uint32_t* out, void* stream) {
  return launch(indices_kernel, {3, 2, 2}, {4, 3, 2}, 0, stream, out);
}

int launch_vector_copy(unsigned blocks, const std::uint8_t* in, std::uint8_t* out,
                       unsigned offset, unsigned odd_block, void* stream) {
  return launch(vector_copy_kernel, {blocks}, {64}, 0, stream, in, out, offset, odd_block);
}

int launch_large_static_shared(std::size_t dynamic_bytes, std::uint32_t* out, void* stream) {
  return launch(large_static_shared_kernel, {1}, {64}, dynamic_bytes, stream, out);
}

int launch_unregistered_static_shared(std::uint32_t* out, void* stream) {
  return launch(unregistered_static_shared_kernel, {1}, {64}, 0, stream, out);
}

const void* large_static_shared_kernel_id() {
  return reinterpret_cast<const void*>(&large_static_shared_kernel);
}

}  // namespace tvx::device_tests
