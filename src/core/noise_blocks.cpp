#include "core/noise_blocks.h"

#include <algorithm>

#include "core/fault.h"

namespace tvx::noise_blocks {

std::vector<int8_t> transposed_factors(const FactorRows& factors, std::size_t first,
                                       std::size_t count) {
  std::vector<int8_t> t(std::size_t(factors.rank) * kGroupRows, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const int8_t> f = factors.row(first + i);
    for (std::size_t x = 0; x < factors.rank; ++x) t[x * kGroupRows + i] = f[x];
  }
  return t;
}

void check_pairs(std::span<const ColumnPair> pairs, uint32_t rank) {
  // One vectorisable pass over the largest index; the faulting pair is looked up only then.
  uint32_t largest = 0;
  for (const ColumnPair& p : pairs) largest = std::max(largest, std::max(p.x, p.y));
  if (pairs.empty() || largest < rank) return;
  for (const ColumnPair& p : pairs) {
    checked_index(p.x, rank);
    checked_index(p.y, rank);
  }
}

}  // namespace tvx::noise_blocks
