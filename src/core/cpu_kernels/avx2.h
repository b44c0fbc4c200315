#pragma once
// The AVX2 kernels: 2 x 4 blocks, sixteen int16 positions per vector. Built with the AVX2
// target attribute and chosen at run time when the CPU has it.

#include <cstddef>
#include <cstdint>

#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {

extern const KernelOps kAvx2Ops;

// Its fill kernels, which the AVX-VNNI and AVX-512 levels share.
TVX_AVX2 void avx2_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n);
TVX_AVX2 bool avx2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                              std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                              std::size_t n);
TVX_AVX2 void avx2_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n);

}  // namespace tvx::cpu_kernels
#endif
