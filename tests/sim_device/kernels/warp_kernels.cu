// Test kernels for the warp instructions of the device layer.

#include "warp_kernels.h"

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/layouts.h"
#include "pack/kernels/device/ldmatrix.h"
#include "pack/kernels/device/mma.h"
#include "pack/kernels/device/warp_shuffle.h"

namespace tvx::device_tests {
namespace {

using dev::launch;

__global__ void mma_fragments_kernel(const std::uint32_t* a, const std::uint32_t* b,
                                     const std::int32_t* c, std::int32_t* d) {
  const unsigned lane = threadIdx.x;
  const std::uint32_t fa[4] = {a[4 * lane], a[4 * lane + 1], a[4 * lane + 2], a[4 * lane + 3]};
  const std::uint32_t fb[2] = {b[2 * lane], b[2 * lane + 1]};
  const std::int32_t fc[4] = {c[4 * lane], c[4 * lane + 1], c[4 * lane + 2], c[4 * lane + 3]};
  std::int32_t fd[4];
  dev::mma_m16n8k32_s8(fd, fa, fb, fc);
  for (int i = 0; i < 4; ++i) d[4 * lane + i] = fd[i];
}

struct alignas(16) Tiles {
  std::int8_t a[16][32];
  std::int8_t bt[8][32];
};

__global__ void mma_from_shared_kernel(const std::int8_t* a, const std::int8_t* bt,
                                       std::int32_t* d) {
  TVX_SHARED(Tiles, tiles);
  const int lane = static_cast<int>(threadIdx.x);
  for (int i = lane; i < 16 * 32; i += 32) tiles.a[i / 32][i % 32] = a[i];
  for (int i = lane; i < 8 * 32; i += 32) tiles.bt[i / 32][i % 32] = bt[i];
  __syncthreads();
  std::uint32_t fa[4];
  std::uint32_t fb[2];
  dev::ldmatrix_x4(fa, &tiles.a[(lane / 8 % 2) * 8 + lane % 8][(lane / 16) * 16]);
  dev::ldmatrix_x2(fb, &tiles.bt[lane % 8][(lane / 8 % 2) * 16]);
  const std::int32_t zero[4] = {0, 0, 0, 0};
  std::int32_t fd[4];
  dev::mma_m16n8k32_s8(fd, fa, fb, zero);
  for (int i = 0; i < 4; ++i) {
    const dev::MatrixCoord e = dev::mma_m16n8k32_c(lane, i);
    d[e.row * 8 + e.col] = fd[i];
  }
}

TVX_KERNEL_STATIC_SHARED(mma_from_shared_kernel, dev::shared_bytes<Tiles>());

// 32 row slots and one spare, so a misaligned last row stays in shared memory.
struct alignas(16) RowSlots {
  std::uint8_t bytes[33 * 16];
};

__global__ void ldmatrix_kernel(const std::uint8_t* rows, const int* slot_of, int matrices,
                                int misalign, bool from_global, std::uint32_t* out) {
  TVX_SHARED(RowSlots, shared_rows);
  std::uint8_t* slots = shared_rows.bytes;
  const int lane = static_cast<int>(threadIdx.x);
  for (int i = lane; i < 32 * 16; i += 32) slots[slot_of[i / 16] * 16 + i % 16] = rows[i];
  __syncthreads();
  const void* row = from_global ? static_cast<const void*>(rows + 16 * lane)
                                : static_cast<const void*>(slots + 16 * slot_of[lane] + misalign);
  std::uint32_t r[4] = {0, 0, 0, 0};
  if (matrices == 1) {
    dev::ldmatrix_x1(r[0], row);
  } else if (matrices == 2) {
    std::uint32_t r2[2];
    dev::ldmatrix_x2(r2, row);
    r[0] = r2[0];
    r[1] = r2[1];
  } else {
    dev::ldmatrix_x4(r, row);
  }
  for (int j = 0; j < 4; ++j) out[4 * lane + j] = r[j];
}

TVX_KERNEL_STATIC_SHARED(ldmatrix_kernel, dev::shared_bytes<RowSlots>());

__global__ void shuffle_xor_kernel(const std::uint32_t* in, int lane_mask, int width,
                                   std::uint32_t* out) {
  out[threadIdx.x] = __shfl_xor_sync(0xffffffffu, in[threadIdx.x], lane_mask, width);
}

__global__ void half_warp_sums_kernel(const std::uint64_t* in, std::uint64_t* out) {
  const unsigned lane = threadIdx.x;
  const unsigned mask = lane < 16 ? 0x0000ffffu : 0xffff0000u;
  std::uint64_t sum = in[lane];
  for (int offset = 8; offset > 0; offset /= 2) sum += __shfl_xor_sync(mask, sum, offset);
  out[lane] = sum;
}

__global__ void shuffle_misuse_kernel(int mode, std::uint32_t* out) {
  const unsigned lane = threadIdx.x;
  unsigned mask = 0xffffffffu;
  int lane_mask = 1;
  switch (static_cast<ShuffleMisuse>(mode)) {
    case ShuffleMisuse::lane_exits:
      if (lane == 5) return;
      break;
    case ShuffleMisuse::lanes_at_barrier:
      if (lane >= 16) {
        __syncthreads();
        return;
      }
      break;
    case ShuffleMisuse::mask_without_self:
      if (lane == 3) mask = ~(1u << 3);
      break;
    case ShuffleMisuse::reads_outside_mask:
      if (lane >= 16) return;
      mask = 0x0000ffffu;
      lane_mask = 16;
      break;
    case ShuffleMisuse::overlapping_masks:
      if (lane >= 16) mask = 0xffff0000u;
      break;
  }
  out[lane] = __shfl_xor_sync(mask, lane, lane_mask);
}

}  // namespace

int launch_mma_fragments(const std::uint32_t* a, const std::uint32_t* b, const std::int32_t* c,
                         std::int32_t* d, void* stream) {
  return launch(mma_fragments_kernel, {1}, {32}, 0, stream, a, b, c, d);
}

int launch_mma_from_shared(const std::int8_t* a, const std::int8_t* bt, std::int32_t* d,
                           void* stream) {
  return launch(mma_from_shared_kernel, {1}, {32}, 0, stream, a, bt, d);
}

int launch_ldmatrix(const std::uint8_t* rows, const int* slot_of, int matrices, int misalign,
                    bool from_global, std::uint32_t* out, void* stream) {
  return launch(ldmatrix_kernel, {1}, {32}, 0, stream, rows, slot_of, matrices, misalign,
                from_global, out);
}

int launch_shuffle_xor(const std::uint32_t* in, int lane_mask, int width, std::uint32_t* out,
                       void* stream) {
  return launch(shuffle_xor_kernel, {1}, {32}, 0, stream, in, lane_mask, width, out);
}

int launch_half_warp_sums(const std::uint64_t* in, std::uint64_t* out, void* stream) {
  return launch(half_warp_sums_kernel, {1}, {32}, 0, stream, in, out);
}

int launch_shuffle_misuse(ShuffleMisuse mode, std::uint32_t* out, void* stream) {
  return launch(shuffle_misuse_kernel, {1}, {32}, 0, stream, static_cast<int>(mode), out);
}

}  // namespace tvx::device_tests
