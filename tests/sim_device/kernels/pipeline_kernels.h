#pragma once
// Launcher of the pipelined tensor-core test kernel, which puts the device features together
// the way the pack's GEMM kernel does.

#include <cstdint>

namespace tvx::device_tests {

inline constexpr unsigned pipeline_rows = 64;   // rows of A and of C
inline constexpr unsigned pipeline_cols = 32;   // rows of Bt, columns of C
inline constexpr unsigned pipeline_slice = 128; // bytes of the reduction per stage

// C (64 x 32 int32, row-major) = A (64 x k int8) times B, B given as Bt (32 x k), k a multiple
// of 128. `a_map` and `b_map` are 2-D tensor maps over A and Bt with 128-byte swizzled boxes of
// 128 bytes x 64 rows and 128 bytes x 32 rows. One block of 4 warps streams the reduction in
// 128-byte slices through two shared-memory stages, each filled by bulk tensor copies on its
// own transaction barrier, and multiplies with ldmatrix-fed m16n8k32 MMAs.
int launch_pipelined_product(const void* a_map, const void* b_map, unsigned k, std::int32_t* c,
                             void* stream);

}  // namespace tvx::device_tests
