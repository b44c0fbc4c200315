#pragma once
// The portable kernels: plain C++, one position at a time. They serve every CPU and finish
// what the SIMD kernels leave past their last whole vector.

#include <cstddef>
#include <cstdint>

#include "core/cpu_kernels/kernel_ops.h"

namespace tvx::cpu_kernels {

extern const KernelOps kPortableOps;

void portable_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n);

// Positions t .. n - 1 of a noisy fill (KernelOps::noisy_fill) from the group's transposed
// factors f, one at a time; every index is below the rank.
void portable_noisy_tail(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                         std::size_t count, const int8_t* f, const ColumnPair* pairs,
                         std::size_t t, std::size_t n);

void portable_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n);

void portable_noise_block16(const int8_t* t, const ColumnPair* pairs, int8_t* rows_out,
                            std::size_t k, std::size_t count);

void portable_factor_block16(const int8_t* const* rows, std::size_t count, std::size_t x,
                             int8_t* out);

}  // namespace tvx::cpu_kernels
