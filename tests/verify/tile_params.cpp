/*
 * Fills public parameters from a tile's shape; both patterns are single runs of adjacent indices.
 */
#include "tile_params.h"

namespace tvx::test {

PeriodicPattern consecutive(uint32_t count) { return {1, count, count, 1, count, 1}; }

PublicProofParams tile_params(uint32_t h, uint32_t w, uint32_t k, uint16_t noise_rank) {
  PublicProofParams p;
  p.mining_config.rows_pattern = consecutive(h);
  p.mining_config.cols_pattern = consecutive(w);
  p.mining_config.k = k;
  p.mining_config.noise_rank = noise_rank;
  p.m = 16;
  p.n = 16;
  // All 0xFF bytes is the largest 256-bit value.
  p.jackpot_hash.fill(0xFF);
  return p;
}

}  // namespace tvx::test
