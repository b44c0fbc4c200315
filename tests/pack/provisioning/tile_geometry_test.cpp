// Pattern descriptors and tile origins of a configuration.

#include "pack/provisioning/tile_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tvx::pack {
namespace {

using Bytes = std::array<std::uint8_t, 6>;

std::optional<PeriodicPattern> decode(const Bytes& bytes) {
  return decode_descriptor(std::span<const std::uint8_t, 6>(bytes));
}

TEST(TileGeometry, DescriptorsDecodeWithoutTheCanonicalFormRules) {
  struct Case {
    Bytes bytes;
    std::optional<PeriodicPattern> pattern;
  };
  const Case cases[] = {
      {{0, 0, 7, 1, 0, 0}, PeriodicPattern{1, 1, 8, 2, 16, 1}},
      {{0, 1, 1, 1, 1, 1}, PeriodicPattern{1, 2, 4, 2, 16, 2}},
      // Refused by proof patterns as non-canonical or as a broken single stride.
      {{1, 0, 0, 0, 0, 0}, PeriodicPattern{2, 1, 2, 1, 2, 1}},
      {{0, 3, 0, 1, 0, 0}, PeriodicPattern{1, 4, 4, 2, 8, 1}},
      // Periods far beyond 2^24 still fit in 32 bits.
      {{0xFF, 0xFF, 0xFF, 0xFE, 0, 0}, PeriodicPattern{256, 256, 1u << 24, 255, 255u << 24, 1}},
      // stride1 * count1 = 2^24 * 256 = 2^32.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, std::nullopt},
      // stride2 = 2^24 * 256 = 2^32.
      {{0xFF, 0xFF, 0xFF, 0, 0xFF, 0}, std::nullopt},
      // stride2 * count2 = 2^24 * 256.
      {{0xFF, 0, 0xFF, 0, 0xFF, 0xFF}, std::nullopt},
      // One less: stride2 * count2 = 255 * 2^16 * 256.
      {{0xFF, 0, 0xFF, 0, 0xFE, 0xFF}, PeriodicPattern{256, 1, 1u << 16, 1, 255u << 16, 256}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.pattern)
        << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]) << " "
        << int(c.bytes[3]) << " " << int(c.bytes[4]) << " " << int(c.bytes[5]);
  }
}

TEST(TileGeometry, OriginsAreAlignedAndEndInsideTheDimension) {
  const PeriodicPattern rows_0_8 = *decode({0, 0, 7, 1, 0, 0});
  std::vector<std::uint32_t> strips;
  for (std::uint32_t base = 0; base < 128; base += 16) {
    for (std::uint32_t t = base; t < base + 8; ++t) strips.push_back(t);
  }
  EXPECT_EQ(tile_origins(rows_0_8, 128), strips);
  EXPECT_EQ(tile_origins(rows_0_8, 9), std::vector<std::uint32_t>{0});
  EXPECT_EQ(tile_origins(rows_0_8, 8), std::vector<std::uint32_t>{});

  // Offsets 0, 1, 4, 5, 16, 17, 20, 21 (span 21): an origin is aligned at every level, so it
  // is even and lies in the first half of its 8 and of its 32.
  const PeriodicPattern three = *decode({0, 1, 1, 1, 1, 1});
  EXPECT_EQ(tile_origins(three, 24), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(tile_origins(three, 64), (std::vector<std::uint32_t>{0, 2, 8, 10, 32, 34, 40, 42}));

  const PeriodicPattern single = *decode({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(tile_origins(single, 3), (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace tvx::pack
