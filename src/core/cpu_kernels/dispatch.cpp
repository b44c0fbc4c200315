/*
 * Maps a SIMD level to its kernels, each selector testing from the widest level down and ending at
 * portable code, the only choice off x86; tile_kernel_for derives a level from the noise rank and
 * the CPU probe.
 */
#include <algorithm>

#include "core/cpu_kernels/avx2.h"
#include "core/cpu_kernels/avx512.h"
#include "core/cpu_kernels/avx_vnni.h"
#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/portable.h"
#include "core/cpu_kernels/sse2.h"
#include "core/tile_message.h"

namespace tvx {
namespace cpu_kernels {

const KernelOps& kernel_ops(SimdLevel level) {
#if TVX_HAVE_X86
  if (level >= SimdLevel::kAvx512) return kAvx512Ops;
  if (level == SimdLevel::kAvxVnni) return kAvxVnniOps;
  if (level >= SimdLevel::kAvx2) return kAvx2Ops;
  if (level >= SimdLevel::kSse2) return kSse2Ops;
#endif
  (void)level;
  return kPortableOps;
}

PairsFn pairs_kernel(SimdLevel level) {
#if TVX_HAVE_X86
  if (level >= SimdLevel::kAvx512) return avx512_pairs;
  // AVX-VNNI also lands here, as it adds no pair kernel of its own.
  if (level >= SimdLevel::kAvx2) return avx2_pairs;
  if (level >= SimdLevel::kSse2) return sse2_pairs;
#endif
  (void)level;
  return portable_pairs;
}

StripBlockFn strip_block_kernel(SimdLevel level) {
#if TVX_HAVE_X86
  // Wider levels take the SSE2 block too.
  if (level >= SimdLevel::kSse2) return sse2_noise_block16;
#endif
  (void)level;
  return portable_noise_block16;
}

FactorBlockFn factor_block_kernel(SimdLevel level) {
#if TVX_HAVE_X86
  if (level >= SimdLevel::kSse2) return sse2_factor_block16;
#endif
  (void)level;
  return portable_factor_block16;
}

}  // namespace cpu_kernels

SimdLevel tile_kernel_for(uint64_t noise_rank) {
  // Rank 24 gives portable, 32 the CPU's widest level; zero needs its own test because 0 % 16 is
  // 0.
  if (noise_rank == 0 || noise_rank % 16 != 0) return SimdLevel::kPortable;
  return cpu_simd_level();
}

}  // namespace tvx
