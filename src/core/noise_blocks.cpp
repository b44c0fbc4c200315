#include "core/noise_blocks.h"

#include <algorithm>

#include "core/fault.h"

namespace tvx::noise_blocks {

std::vector<int8_t> transposed_factors(const FactorRows& factors, std::size_t first,
                                       std::size_t count) {
  const std::size_t rank = factors.rank;
  std::vector<int8_t> t(rank * kGroupRows, 0);
  const int8_t* rows[kGroupRows];
  for (std::size_t i = 0; i < count; ++i) rows[i] = factors.row(first + i).data();
  std::size_t x = 0;
#if defined(__SSE2__)
  // Sixteen entries at a time: the rows' next sixteen factors, transposed.
  for (; x + 16 <= rank; x += 16) {
    __m128i v[16];
    for (std::size_t i = 0; i < kGroupRows; ++i) {
      v[i] = i < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x))
                       : _mm_setzero_si128();
    }
    transpose16x16(v);
    for (std::size_t j = 0; j < 16; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t.data() + (x + j) * kGroupRows), v[j]);
    }
  }
#endif
  for (; x < rank; ++x) {
    for (std::size_t i = 0; i < count; ++i) t[x * kGroupRows + i] = rows[i][x];
  }
  return t;
}

bool indices_below(std::span<const ColumnPair> pairs, uint32_t rank) {
  // The OR of all indices bounds the largest from above and vectorises; only when it reaches
  // the rank is the largest itself needed.
  uint32_t any = 0;
  for (const ColumnPair& p : pairs) any |= p.x | p.y;
  if (any < rank) return true;
  uint32_t largest = 0;
  for (const ColumnPair& p : pairs) largest = std::max(largest, std::max(p.x, p.y));
  return largest < rank;
}

void check_pairs(std::span<const ColumnPair> pairs, uint32_t rank) {
  // One fast pass; the faulting pair is looked up only then.
  if (indices_below(pairs, rank)) return;
  for (const ColumnPair& p : pairs) {
    checked_index(p.x, rank);
    checked_index(p.y, rank);
  }
}

}  // namespace tvx::noise_blocks
