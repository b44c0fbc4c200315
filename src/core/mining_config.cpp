/*
 * Lays a mining configuration out as fixed-offset little-endian bytes, and derives the usable
 * dot-product length and, from it, the work of one tile.
 */
#include "core/mining_config.h"

#include <algorithm>

#include "core/fault.h"
#include "core/little_endian.h"

namespace tvx {

ConfigBytes config_bytes(const MiningConfig& config) {
  ConfigBytes out{};  // offsets 6..7 and 24..51 stay zero
  store_le<uint32_t>(out.data(), config.k);
  store_le<uint16_t>(out.data() + 4, config.noise_rank);
  const PatternBytes rows = to_bytes(config.rows_pattern);
  const PatternBytes cols = to_bytes(config.cols_pattern);
  std::copy(rows.begin(), rows.end(), out.begin() + 8);
  std::copy(cols.begin(), cols.end(), out.begin() + 14);
  // Without moe, bytes 20..23 also keep their initial zeros.
  if (config.moe) {
    store_le<uint16_t>(out.data() + 20, config.moe->e);
    store_le<uint16_t>(out.data() + 22, config.moe->top_k);
  }
  return out;
}

uint32_t dot_product_length(const MiningConfig& config) {
  // With k = 100 and noise_rank = 32 the remainder is 4, giving 96; a k below noise_rank gives 0.
  return config.k - uint32_t(checked_rem(config.k, config.noise_rank));
}

uint64_t tile_work(const MiningConfig& config) {
  // Widened before multiplying, so the cell count is formed in 64 bits.
  const uint64_t cells = uint64_t(config.rows_pattern.size()) * config.cols_pattern.size();
  return checked_mul(cells, dot_product_length(config));
}

}  // namespace tvx
