/*
 * Turns up to sixteen factor rows into a block that holds, for each factor position, the bytes of
 * all rows side by side, and checks column pairs against the rank before they index such a block.
 * The span overload of transposed_factors does the transposing; the vector overload and
 * group_factors build on it.
 */
#include "core/noise_blocks.h"

#include <algorithm>

#include "core/cpu_kernels/kernel_ops.h"
#include "core/fault.h"

namespace tvx::noise_blocks {

void transposed_factors(const FactorRows& factors, std::size_t first, std::size_t count,
                        std::span<int8_t> t) {
  const std::size_t rank = factors.rank;
  if (t.size() != rank * kGroupRows) fault("transposed factors of the wrong size");
  // The tail loop writes only count bytes per entry, so a short group relies on this fill for its
  // zeros.
  std::fill(t.begin(), t.end(), int8_t{0});
  const int8_t* rows[kGroupRows];
  for (std::size_t i = 0; i < count; ++i) rows[i] = factors.row(first + i).data();
  static const cpu_kernels::FactorBlockFn block =
      cpu_kernels::factor_block_kernel(cpu_simd_level());
  std::size_t x = 0;
  // With rank 40, the kernel takes entries 0 to 31 in two steps and the loop below takes 32 to 39.
  for (; x + 16 <= rank; x += 16) block(rows, count, x, t.data() + x * kGroupRows);
  for (; x < rank; ++x) {
    for (std::size_t i = 0; i < count; ++i) t[x * kGroupRows + i] = rows[i][x];
  }
}

std::vector<int8_t> transposed_factors(const FactorRows& factors, std::size_t first,
                                       std::size_t count) {
  std::vector<int8_t> t(std::size_t(factors.rank) * kGroupRows);
  transposed_factors(factors, first, count, t);
  return t;
}

GroupFactors group_factors(const FactorRows& factors, std::size_t first, std::size_t count) {
  GroupFactors g{.transposed = transposed_factors(factors, first, count), .rank = factors.rank};
  // Pointers past count stay null.
  for (std::size_t i = 0; i < count; ++i) g.rows[i] = factors.row(first + i).data();
  return g;
}

bool indices_below(std::span<const ColumnPair> pairs, uint32_t rank) {
  // The OR of all indices bounds the largest from above and vectorises; only when it reaches
  // the rank is the largest itself needed.
  uint32_t any = 0;
  for (const ColumnPair& p : pairs) any |= p.x | p.y;
  // Indices 4 and 3 OR to 7, which fails rank 6 although both fit, hence the exact pass. With a
  // power-of-two rank, valid indices never get that far.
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
