// The pipelined tensor-core test kernel: double-buffered bulk copies into swizzled stages,
// transaction barriers reused phase after phase, ldmatrix and m16n8k32 MMAs.

#include "pipeline_kernels.h"

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/bulk_copy.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/layouts.h"
#include "pack/kernels/device/ldmatrix.h"
#include "pack/kernels/device/mbarrier.h"
#include "pack/kernels/device/mma.h"
#include "pack/kernels/device/shared_alignment.h"

namespace tvx::device_tests {
namespace {

constexpr unsigned a_stage_bytes = pipeline_rows * pipeline_slice;
constexpr unsigned b_stage_bytes = pipeline_cols * pipeline_slice;
constexpr unsigned stage_bytes = a_stage_bytes + b_stage_bytes;
constexpr unsigned shared_bytes = 2 * stage_bytes + 1024 - 16;  // slack to align the stages

__global__ void pipelined_product_kernel(const void* a_map, const void* b_map, unsigned k,
                                         std::int32_t* c) {
  TVX_DYNAMIC_SHARED(dynamic);
  TVX_SHARED(std::uint64_t[2], full);
  unsigned char* const stages = dev::align_shared(dynamic, 1024);
  const unsigned t = threadIdx.x, warp = t / 32, lane = t % 32;
  const unsigned slices = k / pipeline_slice;

  const auto issue = [&](unsigned slice) {
    unsigned char* stage = stages + (slice % 2) * stage_bytes;
    dev::mbarrier_arrive_expect_tx(&full[slice % 2], stage_bytes);
    dev::bulk_tensor_load_2d(stage, a_map, static_cast<int>(slice * pipeline_slice), 0,
                             &full[slice % 2]);
    dev::bulk_tensor_load_2d(stage + a_stage_bytes, b_map,
                             static_cast<int>(slice * pipeline_slice), 0, &full[slice % 2]);
  };
  if (t == 0) {
    dev::mbarrier_init(&full[0], 1);
    dev::mbarrier_init(&full[1], 1);
    dev::fence_proxy_async_shared();
    for (unsigned s = 0; s < 2 && s < slices; ++s) issue(s);
  }
  __syncthreads();

  // Warp w owns rows 16w .. 16w + 15 of C, as four 16 x 8 tiles.
  std::int32_t acc[4][4] = {};
  for (unsigned slice = 0; slice < slices; ++slice) {
    dev::mbarrier_wait_parity(&full[slice % 2], (slice / 2) % 2);
    const unsigned char* a = stages + (slice % 2) * stage_bytes;
    const unsigned char* b = a + a_stage_bytes;
    for (unsigned kk = 0; kk < pipeline_slice; kk += 32) {
      std::uint32_t fa[4];
      const unsigned a_row = 16 * warp + (lane / 8 % 2) * 8 + lane % 8;
      dev::ldmatrix_x4(fa, a + dev::swizzle_128b_offset(a_row, kk + (lane / 16) * 16));
      for (unsigned n = 0; n < 4; ++n) {
        std::uint32_t fb[2];
        const unsigned b_row = 8 * n + lane % 8;
        dev::ldmatrix_x2(fb, b + dev::swizzle_128b_offset(b_row, kk + (lane / 8 % 2) * 16));
        dev::mma_m16n8k32_s8(acc[n], fa, fb, acc[n]);
      }
    }
    __syncthreads();  // the stage is consumed: it may be refilled
    if (t == 0 && slice + 2 < slices) issue(slice + 2);
  }
  for (unsigned n = 0; n < 4; ++n) {
    for (int i = 0; i < 4; ++i) {
      const dev::MatrixCoord e = dev::mma_m16n8k32_c(static_cast<int>(lane), i);
      c[(16 * warp + static_cast<unsigned>(e.row)) * pipeline_cols + 8 * n +
        static_cast<unsigned>(e.col)] = acc[n][i];
    }
  }
}

TVX_KERNEL_STATIC_SHARED(pipelined_product_kernel, dev::shared_bytes<std::uint64_t[2]>());

}  // namespace

int launch_pipelined_product(const void* a_map, const void* b_map, unsigned k, std::int32_t* c,
                             void* stream) {
  return dev::launch(pipelined_product_kernel, {1}, {128}, shared_bytes, stream, a_map, b_map, k,
                     c);
}

}  // namespace tvx::device_tests
