#pragma once
// The tile set of a configuration along one dimension: the pattern of a 6-byte descriptor,
// the offsets of a tile's cells and the origins of all tiles (core's tile_origins, the rule
// the verifier reads tiles back with).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pattern.h"

namespace tvx::pack {

// Decodes a descriptor without the canonical-form and period rules of proof patterns: it is
// refused only when a stride, or a stride times its count, exceeds 2^32 - 1.
std::optional<PeriodicPattern> decode_descriptor(std::span<const std::uint8_t, 6> bytes);

struct TileAxis {
  PeriodicPattern pattern;
  std::vector<std::uint32_t> offsets;  // strictly increasing, starting at 0
  std::vector<std::uint32_t> origins;
};

}  // namespace tvx::pack
