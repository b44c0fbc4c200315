// Canonical configuration bytes.
#include "core/mining_config.h"

#include <gtest/gtest.h>

namespace {

using tvx::MiningConfig;

// Pins the serialized form of a mining configuration byte for byte, so an accidental change of
// field order, width or endianness fails. Both layout tests and the zero case start from this one
// sample, changing nothing but its moe part.
MiningConfig sample() {
  MiningConfig c;
  c.rows_pattern = {1, 4, 12, 2, 24, 1};  // 00 03 02 01 00 00
  c.cols_pattern = {2, 2, 8, 2, 16, 1};   // 01 01 01 01 00 00
  c.k = 0x01020304;
  c.noise_rank = 0xA0B0;
  return c;
}

TEST(MiningConfig, LayoutWithoutMoe) {
  const tvx::ConfigBytes b = tvx::config_bytes(sample());
  const tvx::ConfigBytes want = {0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0, 0, 0,  //
                                 0, 3, 2, 1, 0, 0,                          // rows
                                 1, 1, 1, 1, 0, 0};                         // cols, rest 0
  EXPECT_EQ(b, want);
  // The comparison above already covers these bytes, and the loop names the offset that is not
  // zero.
  for (std::size_t i = 20; i < 52; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(MiningConfig, LayoutWithMoe) {
  MiningConfig c = sample();
  c.moe = tvx::MoEConfig{0x1234, 0x0506};
  const tvx::ConfigBytes b = tvx::config_bytes(c);
  EXPECT_EQ(b[20], 0x34);
  EXPECT_EQ(b[21], 0x12);
  EXPECT_EQ(b[22], 0x06);
  EXPECT_EQ(b[23], 0x05);
  for (std::size_t i = 24; i < 52; ++i) EXPECT_EQ(b[i], 0) << i;
  // Everything before offset 20 is as without MoE.
  const tvx::ConfigBytes plain = tvx::config_bytes(sample());
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(b[i], plain[i]) << i;
}

TEST(MiningConfig, MoeWithZeroesEqualsNoMoe) {
  MiningConfig c = sample();
  // A present but all-zero MoE part encodes like an absent one, so the bytes cannot tell the two
  // apart.
  c.moe = tvx::MoEConfig{0, 0};
  EXPECT_EQ(tvx::config_bytes(c), tvx::config_bytes(sample()));
}

}  // namespace
