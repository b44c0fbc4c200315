// The difficulty condition: the target of bits_override or header.bits, scaled by the tile's
// work, against the jackpot hash read little-endian.
#include "verify/difficulty.h"

#include <gtest/gtest.h>

#include "core/fault.h"
#include "tile_params.h"

namespace {

using tvx::PublicProofParams;
using tvx::test::tile_params;

constexpr const char* kMissed =
    "Jackpot condition not satisfied: hash does not meet difficulty target";
// Base target 1: the work-scaled target is W itself.
constexpr uint32_t kBaseOne = 0x03000001;
constexpr uint32_t kEasiest = 0x207fffff;

tvx::b3::Bytes32 le(uint64_t v) {
  tvx::b3::Bytes32 b{};
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return b;
}

// A 4 x 8 tile over L = 1024: W = 32768.
PublicProofParams params_with(uint32_t header_bits, const tvx::b3::Bytes32& hash) {
  PublicProofParams p = tile_params(4, 8, 1024, 32);
  p.header.bits = header_bits;
  p.jackpot_hash = hash;
  return p;
}

bool passes(const PublicProofParams& p, uint32_t bits_override) {
  const tvx::Status status = tvx::check_jackpot(p, bits_override);
  if (!status) {
    EXPECT_EQ(status.error().message(), kMissed);
  }
  return status.has_value();
}

TEST(Jackpot, TileWorkIsCellsTimesDotProductLength) {
  EXPECT_EQ(tvx::tile_work(tile_params(4, 8, 1024, 32).mining_config), 32u * 1024);
  // k = 2112 with rank 128: L = 2048.
  EXPECT_EQ(tvx::tile_work(tile_params(4, 8, 2112, 128).mining_config), 32u * 2048);
  EXPECT_EQ(tvx::tile_work(tile_params(16, 16, 65536, 1024).mining_config), 256u * 65536);
}

TEST(Jackpot, HashEqualToTheTargetPasses) {
  EXPECT_TRUE(passes(params_with(kBaseOne, le(32768)), 0));
  EXPECT_FALSE(passes(params_with(kBaseOne, le(32769)), 0));
  EXPECT_TRUE(passes(params_with(kBaseOne, le(0)), 0));
}

TEST(Jackpot, TargetScalesWithTheDotProductLengthNotK) {
  PublicProofParams p = tile_params(4, 8, 2112, 128);  // W = 32 * 2048 = 65536
  p.header.bits = kBaseOne;
  p.jackpot_hash = le(65536);
  EXPECT_TRUE(passes(p, 0));
  p.jackpot_hash = le(65537);
  EXPECT_FALSE(passes(p, 0));
}

TEST(Jackpot, OverrideReplacesHeaderBits) {
  // Header target 0 admits only the zero hash; the override's target admits up to W.
  EXPECT_FALSE(passes(params_with(0, le(32768)), 0));
  EXPECT_TRUE(passes(params_with(0, le(32768)), kBaseOne));
  EXPECT_FALSE(passes(params_with(kEasiest, le(32769)), kBaseOne));
  // Override 0 means none: header.bits decides.
  EXPECT_TRUE(passes(params_with(kEasiest, le(32769)), 0));
}

TEST(Jackpot, OverrideEqualToHeaderBitsGivesTheSameVerdict) {
  for (uint64_t hash : {32768u, 32769u}) {
    const PublicProofParams p = params_with(kBaseOne, le(hash));
    EXPECT_EQ(passes(p, 0), passes(p, kBaseOne)) << hash;
  }
}

TEST(Jackpot, EasiestTargetPassesAnyHashForEveryAdmissibleWork) {
  tvx::b3::Bytes32 all_ones;
  all_ones.fill(0xFF);
  for (const PublicProofParams& shape :
       {tile_params(4, 8, 1024, 32), tile_params(16, 16, 65536, 1024),
        tile_params(2, 16, 2112, 128)}) {
    PublicProofParams p = shape;
    p.header.bits = 0;
    p.jackpot_hash = all_ones;
    EXPECT_TRUE(passes(p, kEasiest));
  }
}

TEST(Jackpot, ZeroBaseTargetAdmitsOnlyTheZeroHash) {
  for (uint32_t bits : {0x04923456u, 0x00123456u, 0x05000000u, 0x23123456u}) {
    EXPECT_TRUE(passes(params_with(bits, le(0)), 0)) << std::hex << bits;
    EXPECT_FALSE(passes(params_with(bits, le(1)), 0)) << std::hex << bits;
  }
}

TEST(Jackpot, HashIsReadLittleEndian) {
  // Byte 31 is the most significant: 0x01 there is 2^248, far above W * 0xffff.
  tvx::b3::Bytes32 high{};
  high[31] = 0x01;
  EXPECT_FALSE(passes(params_with(0x0300ffff, high), 0));
  // With base 0xffff * 2^240 the scaled target exceeds 2^256 and is capped: 2^248 passes.
  EXPECT_TRUE(passes(params_with(0x2100ffff, high), 0));
  // The same byte at position 0 is 1.
  tvx::b3::Bytes32 low{};
  low[0] = 0x01;
  EXPECT_TRUE(passes(params_with(0x0300ffff, low), 0));
}

}  // namespace
