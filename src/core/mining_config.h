#pragma once
// The shape of one unit of work and its canonical 52 bytes (the second half of the job key's
// input).

#include <array>
#include <cstdint>
#include <optional>

#include "core/pattern.h"

namespace tvx {

struct MoEConfig {
  uint16_t e = 0;
  uint16_t top_k = 0;
  bool operator==(const MoEConfig&) const = default;
};

struct MiningConfig {
  PeriodicPattern rows_pattern;
  PeriodicPattern cols_pattern;
  uint32_t k = 0;
  uint16_t noise_rank = 0;
  std::optional<MoEConfig> moe;
  bool operator==(const MiningConfig&) const = default;
};

using ConfigBytes = std::array<uint8_t, 52>;

ConfigBytes config_bytes(const MiningConfig& config);

// L = k - (k mod noise_rank): the leading bytes of each row that enter the tile. A noise_rank
// of 0 is an internal fault.
uint32_t dot_product_length(const MiningConfig& config);

// W = tile_rows * tile_cols * L: the multiply-accumulate steps of a tile, the factor that
// scales the target.
uint64_t tile_work(const MiningConfig& config);

}  // namespace tvx
