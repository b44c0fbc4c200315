#pragma once
// Internal to the noise strips and the noisy tile message: a matrix's noise sixteen rows at a
// time. Entry x of a group's transposed factors holds F_i[x] of its rows i in sixteen bytes, so
// one position's noise for all sixteen rows is a single 16-byte difference.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/noise.h"

namespace tvx::noise_blocks {

inline constexpr std::size_t kGroupRows = 16;

// The transposed factors of rows first .. first + count - 1 (count <= 16): rank entries of 16
// bytes; rows past count are zero.
std::vector<int8_t> transposed_factors(const FactorRows& factors, std::size_t first,
                                       std::size_t count);

// Whether every x and y of the pairs is below `rank` (true for none).
bool indices_below(std::span<const ColumnPair> pairs, uint32_t rank);

// Faults, as an out-of-range index, at the first pair with an index at or beyond the rank.
void check_pairs(std::span<const ColumnPair> pairs, uint32_t rank);

#if defined(__SSE2__)
// Turns sixteen columns of sixteen bytes (v[j] byte i = row i of column j) into rows
// (v[i] byte j): four rounds of pairing vector q with q + 8.
inline void transpose16x16(__m128i v[16]) {
  __m128i n[16];
  for (int round = 0; round < 4; ++round) {
    for (int q = 0; q < 8; ++q) {
      n[2 * q] = _mm_unpacklo_epi8(v[q], v[q + 8]);
      n[2 * q + 1] = _mm_unpackhi_epi8(v[q], v[q + 8]);
    }
    for (int q = 0; q < 16; ++q) v[q] = n[q];
  }
}
#endif

}  // namespace tvx::noise_blocks
