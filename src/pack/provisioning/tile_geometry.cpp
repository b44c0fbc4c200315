/*
 * Expands six descriptor bytes into three stride and count pairs, each level's stride being a
 * multiple of the span of the level below.
 */
#include "pack/provisioning/tile_geometry.h"

namespace tvx::pack {

std::optional<PeriodicPattern> decode_descriptor(std::span<const std::uint8_t, 6> b) {
  constexpr std::uint64_t limit = UINT32_MAX;
  const std::uint64_t stride0 = b[0] + 1u, count0 = b[1] + 1u;
  // Bytes 0, 3, 1, 1, 0, 0 give stride0 1 and count0 4, then stride1 2 * 1 * 4 = 8 with count1 2,
  // and stride2 1 * 8 * 2 = 16 with count2 1.
  const std::uint64_t stride1 = (b[2] + 1u) * stride0 * count0, count1 = b[3] + 1u;
  if (stride1 > limit || stride1 * count1 > limit) return std::nullopt;
  const std::uint64_t stride2 = (b[4] + 1u) * stride1 * count1, count2 = b[5] + 1u;
  if (stride2 > limit || stride2 * count2 > limit) return std::nullopt;
  return PeriodicPattern{std::uint32_t(stride0), std::uint32_t(count0),  std::uint32_t(stride1),
                         std::uint32_t(count1),  std::uint32_t(stride2), std::uint32_t(count2)};
}

}  // namespace tvx::pack
