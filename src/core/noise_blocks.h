#pragma once
// Internal to the noise strips and the noisy tile message: a matrix's noise sixteen rows at a
// time. Entry x of a group's transposed factors holds F_i[x] of its rows i in sixteen bytes, so
// one position's noise for all sixteen rows is a single 16-byte difference.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cpu_kernels/kernel_ops.h"
#include "core/noise.h"

namespace tvx::noise_blocks {

inline constexpr std::size_t kGroupRows = 16;

// The transposed factors of rows first .. first + count - 1 (count <= 16) written over `out`
// of rank entries of 16 bytes; rows past count are zero.
void transposed_factors(const FactorRows& factors, std::size_t first, std::size_t count,
                        std::span<int8_t> out);

// The same in a vector of their own.
std::vector<int8_t> transposed_factors(const FactorRows& factors, std::size_t first,
                                       std::size_t count);

// The factors of rows first .. first + count - 1 (count <= 16) in both forms the noisy fills
// read; the row pointers lead into the factor rows, which must outlive them.
struct GroupFactors {
  std::vector<int8_t> transposed;
  const int8_t* rows[kGroupRows]{};
  uint32_t rank = 0;

  cpu_kernels::NoiseGroup view() const { return {transposed.data(), rows, rank}; }
};

GroupFactors group_factors(const FactorRows& factors, std::size_t first, std::size_t count);

// Whether every x and y of the pairs is below `rank` (true for none).
bool indices_below(std::span<const ColumnPair> pairs, uint32_t rank);

// Faults, as an out-of-range index, at the first pair with an index at or beyond the rank.
void check_pairs(std::span<const ColumnPair> pairs, uint32_t rank);

}  // namespace tvx::noise_blocks
