/*
 * Turns a GEMM tile number into its row and column origins by splitting it into group, block and
 * place within the block.
 */
#include "host/gemm_numbering.h"

#include <algorithm>

namespace tvx::host {

Tile gemm_tile(uint32_t m, uint32_t n, uint64_t g) {
  const uint64_t block = g / 256;
  const uint32_t j = uint32_t(g % 256);
  const uint64_t per_group = 32 * uint64_t(n / 256);
  const uint64_t group = block / per_group, x = block % per_group;
  const uint64_t base = 32 * group;
  // The last group may be short: with m = 5120 there are 40 bands, so group 1 starts at band 32
  // and has 8.
  const uint64_t bands = std::min<uint64_t>(m / 128 - base, 32);
  const uint64_t row_block = base + x % bands, col_block = x / bands;
  return {.t_rows = uint32_t(16 * ((j >> 5) + 8 * row_block) + ((j >> 2) & 7)),
          .t_cols = uint32_t(2 * (128 * col_block + (j & 3)))};
}

}  // namespace tvx::host
