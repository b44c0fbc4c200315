#pragma once
// The AVX-512 kernels (F, BW, VL, VBMI and VNNI): the AVX2 block accumulation with its
// products made by the EVEX vpdpwssd, a noisy fill that looks each row's noise up in its own
// factors, sixty-four positions at a time; and sixteen column pairs a step.

#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {

extern const KernelOps kAvx512Ops;

TVX_AVX512 void avx512_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out,
                             std::size_t n);

}  // namespace tvx::cpu_kernels
#endif
