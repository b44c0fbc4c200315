// Compact difficulty and the work-scaled target.
#include "core/target.h"

#include <gtest/gtest.h>

#include <array>

#include "core/fault.h"

namespace {

using tvx::U256;

// 2^256 - 1, the value an overflowing target is capped to.
const U256 kMax = ~U256(0);

struct CompactCase {
  uint32_t bits;
  U256 base;
};

// The top byte E is an exponent and the low 23 bits M a mantissa: the base is M * 256^(E - 3), cut
// to 256 bits. Below E = 3 the shift goes right and drops bytes, so 0x02123456 gives 0x1234. With
// E = 0x22 the shift is 8 * 31 = 248, and of 0x123456 only 0x56 stays.
TEST(Target, CompactToTargetTable) {
  const CompactCase cases[] = {
      {0x1d00ffff, U256(0xffff) << 208},
      {0x03123456, U256(0x123456)},
      {0x02123456, U256(0x1234)},
      {0x01123456, U256(0x12)},
      {0x04123456, U256(0x123456) << 8},
      {0x04923456, 0},  // sign bit
      {0x00123456, 0},  // E = 0
      {0x05000000, 0},  // M = 0
      {0x01800000, 0},
      {0x22123456, U256(0x56) << 248},  // only the low byte survives
      {0x21123456, U256(0x3456) << 240},
      {0x207fffff, U256(0x7fffff) << 232},
      {0x23123456, 0},  // E = 35
      {0xff7fffff, 0},
      {0x2100ffff, U256(0xffff) << 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.bits);
    EXPECT_EQ(tvx::compact_to_target(c.bits), c.base);
  }
}

TEST(Target, WorkTarget) {
  // 0x03123456 * W.
  EXPECT_EQ(tvx::work_target(0x03123456, 32768), U256(0x123456) * 32768);
  EXPECT_EQ(tvx::work_target(0x00123456, 32768), U256(0));
  // 0xffff * 2^240 * 32768 is about 2^271: capped.
  EXPECT_EQ(tvx::work_target(0x2100ffff, 32768), kMax);
  EXPECT_EQ(tvx::work_target(0x1d00ffff, 1), U256(0xffff) << 208);
}

TEST(Target, CapBoundary) {
  // base = q = floor(MAX / W) still fits (base * W <= MAX); base = q + 1 is capped.
  for (uint64_t w : {uint64_t(3), uint64_t(32768), uint64_t(256) * 65536, uint64_t(1000003),
                     ~uint64_t(0)}) {
    SCOPED_TRACE(w);
    const U256 q = kMax / w;
    EXPECT_EQ(tvx::scale_target(q, w), q * w);
    EXPECT_LE(q * w, kMax);
    // q is a floor, so less than one W is left above q * W. Subtracting from MAX keeps this check
    // from wrapping, as q * W + W could.
    EXPECT_GT(q * w, kMax - w);
    EXPECT_EQ(tvx::scale_target(q + 1, w), kMax);
  }
  // W = 1 stays out of the loop: q would be MAX itself and q + 1 would wrap to 0.
  EXPECT_EQ(tvx::scale_target(kMax, 1), kMax);
  // Through compact values: 2^255 with W = 2 is q + 1 (q = 2^255 - 1).
  ASSERT_EQ(tvx::compact_to_target(0x21008000), U256(1) << 255);
  EXPECT_EQ(tvx::work_target(0x21008000, 1), U256(1) << 255);
  EXPECT_EQ(tvx::work_target(0x21008000, 2), kMax);
  // 0x5555 * 3 = 0xffff still fits above bit 240; 0x5556 * 3 = 0x10002 needs a 17th bit there and
  // is capped.
  EXPECT_EQ(tvx::work_target(0x21005555, 3), U256(0xffff) << 240);
  EXPECT_EQ(tvx::work_target(0x21005556, 3), kMax);
  for (uint64_t w : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(32768), ~uint64_t(0)}) {
    for (uint32_t bits : {0x03123456u, 0x1d00ffffu, 0x207fffffu, 0x2100ffffu, 0x22123456u}) {
      const U256 b = tvx::compact_to_target(bits);
      // Comparing with MAX / W settles the cap before the product is formed, so b * W is used only
      // where it cannot wrap.
      EXPECT_EQ(tvx::work_target(bits, w), b > kMax / w ? kMax : b * w);
    }
  }
}

TEST(Target, WorkZeroIsAFault) {
  EXPECT_THROW((void)tvx::work_target(0x1d00ffff, 0), tvx::InternalFault);
  // These bits decode to a base of 0, and zero work still faults.
  EXPECT_THROW((void)tvx::work_target(0x00000000, 0), tvx::InternalFault);
}

TEST(Target, LittleEndianHash) {
  std::array<uint8_t, 32> h{};
  EXPECT_EQ(tvx::u256_from_le(h), U256(0));
  h[31] = 0x01;
  EXPECT_EQ(tvx::u256_from_le(h), U256(1) << 248);
  // With bits 0x2100ffff and W = 32768 the target is capped to MAX: 2^248 passes.
  EXPECT_LE(tvx::u256_from_le(h), tvx::work_target(0x2100ffff, 32768));
  h = {};
  h[0] = 0x01;
  h[1] = 0x02;
  EXPECT_EQ(tvx::u256_from_le(h), U256(0x0201));
  h.fill(0xFF);
  EXPECT_EQ(tvx::u256_from_le(h), kMax);
  // Bytes 1 to 32 all differ, so a swap in the byte order would change the value; byte i weighs
  // 256^i.
  for (int i = 0; i < 32; ++i) h[i] = uint8_t(i + 1);
  U256 want = 0;
  for (int i = 0; i < 32; ++i) want += U256(i + 1) << (8 * i);
  EXPECT_EQ(tvx::u256_from_le(h), want);
}

}  // namespace
