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

tvx::b3::Bytes32 byte_at(std::size_t at) {
  tvx::b3::Bytes32 b{};
  b[at] = 0x01;
  return b;
}

tvx::b3::Bytes32 all_ones() {
  tvx::b3::Bytes32 b;
  b.fill(0xFF);
  return b;
}

TEST(Jackpot, TileWorkIsCellsTimesDotProductLength) {
  EXPECT_EQ(tvx::tile_work(tile_params(4, 8, 1024, 32).mining_config), 32u * 1024);
  // k = 2112 with rank 128: L = 2048.
  EXPECT_EQ(tvx::tile_work(tile_params(4, 8, 2112, 128).mining_config), 32u * 2048);
  EXPECT_EQ(tvx::tile_work(tile_params(16, 16, 65536, 1024).mining_config), 256u * 65536);
}

struct Shape {
  uint32_t h, w, k, r;
};
// A 4 x 8 tile over L = 1024: W = 32768.
constexpr Shape kSmall = {4, 8, 1024, 32};

struct Case {
  const char* what;
  Shape shape;
  uint32_t header_bits, bits_override;
  tvx::b3::Bytes32 hash;
  bool passes;
};

TEST(Jackpot, TargetOfTheBitsScaledByTheWorkAgainstTheHash) {
  const Case cases[] = {
      // With base target 1 the scaled target is W itself.
      {"hash = W", kSmall, kBaseOne, 0, le(32768), true},
      {"hash = W + 1", kSmall, kBaseOne, 0, le(32769), false},
      {"hash 0", kSmall, kBaseOne, 0, le(0), true},
      // k = 2112, r = 128: W = 32 * 2048 = 65536, scaled by L, not k.
      {"W by L: hash = W", {4, 8, 2112, 128}, kBaseOne, 0, le(65536), true},
      {"W by L: hash = W + 1", {4, 8, 2112, 128}, kBaseOne, 0, le(65537), false},
      // Header target 0 admits only the zero hash; the override's target admits up to W.
      {"header 0, no override", kSmall, 0, 0, le(32768), false},
      {"header 0, override", kSmall, 0, kBaseOne, le(32768), true},
      {"easiest header, harder override", kSmall, kEasiest, kBaseOne, le(32769), false},
      // Override 0 means none: header.bits decides.
      {"easiest header, override 0", kSmall, kEasiest, 0, le(32769), true},
      // An override equal to the header's bits gives the header's verdict.
      {"override = header, hash = W", kSmall, kBaseOne, kBaseOne, le(32768), true},
      {"override = header, hash = W + 1", kSmall, kBaseOne, kBaseOne, le(32769), false},
      // The easiest target passes any hash for every admissible work.
      {"easiest, 4 x 8", kSmall, 0, kEasiest, all_ones(), true},
      {"easiest, 16 x 16 over 65536", {16, 16, 65536, 1024}, 0, kEasiest, all_ones(), true},
      {"easiest, 2 x 16", {2, 16, 2112, 128}, 0, kEasiest, all_ones(), true},
      // A zero base target (the sign bit, exponent 0, a zero mantissa, an exponent past
      // 2^256) admits only the zero hash.
      {"0x04923456, hash 0", kSmall, 0x04923456, 0, le(0), true},
      {"0x04923456, hash 1", kSmall, 0x04923456, 0, le(1), false},
      {"0x00123456, hash 0", kSmall, 0x00123456, 0, le(0), true},
      {"0x00123456, hash 1", kSmall, 0x00123456, 0, le(1), false},
      {"0x05000000, hash 0", kSmall, 0x05000000, 0, le(0), true},
      {"0x05000000, hash 1", kSmall, 0x05000000, 0, le(1), false},
      {"0x23123456, hash 0", kSmall, 0x23123456, 0, le(0), true},
      {"0x23123456, hash 1", kSmall, 0x23123456, 0, le(1), false},
      // The hash is read little-endian: byte 31 set is 2^248, far above W * 0xffff ...
      {"2^248 against W * 0xffff", kSmall, 0x0300ffff, 0, byte_at(31), false},
      // ... and passes the base 0xffff * 2^240, whose scaled target is capped at 2^256 - 1.
      {"2^248 against the capped target", kSmall, 0x2100ffff, 0, byte_at(31), true},
      {"byte 0 set is 1", kSmall, 0x0300ffff, 0, byte_at(0), true},
  };
  for (const Case& c : cases) {
    PublicProofParams p = tile_params(c.shape.h, c.shape.w, c.shape.k, c.shape.r);
    p.header.bits = c.header_bits;
    p.jackpot_hash = c.hash;
    const tvx::Status status = tvx::check_jackpot(p, c.bits_override);
    EXPECT_EQ(status.has_value(), c.passes) << c.what;
    if (!status) {
      EXPECT_EQ(status.error().message(), kMissed) << c.what;
    }
  }
}

}  // namespace
