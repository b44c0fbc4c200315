#include "core/mining_config.h"

#include <algorithm>

namespace tvx {

ConfigBytes config_bytes(const MiningConfig& config) {
  ConfigBytes out{};  // offsets 6..7 and 24..51 stay zero
  auto put16 = [&](std::size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
  };
  for (std::size_t i = 0; i < 4; ++i) out[i] = uint8_t(config.k >> (8 * i));
  put16(4, config.noise_rank);
  const PatternBytes rows = to_bytes(config.rows_pattern);
  const PatternBytes cols = to_bytes(config.cols_pattern);
  std::copy(rows.begin(), rows.end(), out.begin() + 8);
  std::copy(cols.begin(), cols.end(), out.begin() + 14);
  if (config.moe) {
    put16(20, config.moe->e);
    put16(22, config.moe->top_k);
  }
  return out;
}

}  // namespace tvx
