// Periodic patterns: the known examples, every canonical-form message, and the
// decomposition against a brute-force reading of its definition.
#include "core/pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/fault.h"
#include "test_support.h"

namespace {

using tvx::PatternBytes;
using tvx::PeriodicPattern;

PeriodicPattern P(uint32_t s0, uint32_t c0, uint32_t s1, uint32_t c1, uint32_t s2, uint32_t c2) {
  return {s0, c0, s1, c1, s2, c2};
}

TEST(Pattern, SizeAndMaxIndex) {
  EXPECT_EQ(P(1, 1, 1, 1, 1, 1).size(), 1u);
  EXPECT_EQ(P(1, 1, 1, 1, 1, 1).max_index(), 0u);
  EXPECT_EQ(P(1, 4, 12, 2, 24, 1).size(), 8u);
  EXPECT_EQ(P(1, 4, 12, 2, 24, 1).max_index(), 15u);
  EXPECT_EQ(P(3, 2, 8, 3, 48, 2).size(), 12u);
  EXPECT_EQ(P(3, 2, 8, 3, 48, 2).max_index(), 3u + 16u + 48u);
}

TEST(Pattern, ExpandOrdersI2SlowestI0Fastest) {
  EXPECT_EQ(tvx::expand(P(1, 1, 1, 1, 1, 1)), (std::vector<uint32_t>{0}));
  EXPECT_EQ(tvx::expand(P(1, 4, 12, 2, 24, 1)),
            (std::vector<uint32_t>{0, 1, 2, 3, 12, 13, 14, 15}));
  EXPECT_EQ(tvx::expand(P(2, 2, 5, 2, 20, 2)),
            (std::vector<uint32_t>{0, 2, 5, 7, 20, 22, 25, 27}));
}

TEST(Pattern, ToBytes) {
  EXPECT_EQ(tvx::to_bytes(P(1, 1, 1, 1, 1, 1)), (PatternBytes{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tvx::to_bytes(P(1, 4, 4, 1, 4, 1)), (PatternBytes{0, 3, 0, 0, 0, 0}));
  // Multiplier 10 / 4 truncates to 2.
  EXPECT_EQ(tvx::to_bytes(P(1, 4, 10, 2, 20, 1)), (PatternBytes{0, 3, 1, 1, 0, 0}));
  // Values of 256 wrap to 0xFF, and a multiplier quotient of 0 also becomes 0xFF.
  EXPECT_EQ(tvx::to_bytes(P(256, 256, 65536, 1, 65536, 1)),
            (PatternBytes{0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(tvx::to_bytes(P(2, 4, 3, 2, 6, 1)), (PatternBytes{1, 3, 0xFF, 1, 0, 0}));
}

TEST(Pattern, ToBytesDivisionByZeroIsAFault) {
  // stride0 * count0 wraps to 0 in u32.
  EXPECT_THROW(tvx::to_bytes(P(0x80000000u, 2, 0, 1, 0, 1)), tvx::InternalFault);
}

struct FromBytesCase {
  std::vector<uint8_t> bytes;
  std::optional<PeriodicPattern> pattern;
  std::string error;
};

TEST(Pattern, FromBytesTable) {
  const std::string kNonCanonical = "Using non-canonical representation";
  const std::string kBroken = "A single stride must not be broken";
  const std::string kPeriod = "Pattern must have period <= 2^24";
  const FromBytesCase cases[] = {
      {{0, 0, 0, 0, 0, 0}, P(1, 1, 1, 1, 1, 1), ""},
      {{0, 3, 0, 0, 0, 0}, P(1, 4, 4, 1, 4, 1), ""},
      {{0, 3, 2, 1, 0, 0}, P(1, 4, 12, 2, 24, 1), ""},
      {{0, 0, 7, 1, 0, 0}, std::nullopt, kNonCanonical},  // pack example; count0 = 1
      {{1, 3, 4, 2, 1, 1}, P(2, 4, 40, 3, 240, 2), ""},
      // Length.
      {{0, 3, 0, 0, 0}, std::nullopt, "Expected 6 bytes, got 5"},
      {{0, 3, 0, 0, 0, 0, 0}, std::nullopt, "Expected 6 bytes, got 7"},
      {{}, std::nullopt, "Expected 6 bytes, got 0"},
      // Level 0 trivial: b0, b2, b3 must be 0.
      {{1, 0, 0, 0, 0, 0}, std::nullopt, kNonCanonical},
      {{0, 0, 1, 0, 0, 0}, std::nullopt, kNonCanonical},
      {{0, 0, 0, 1, 0, 0}, std::nullopt, kNonCanonical},
      // Level 1 trivial: b2 must be 0.
      {{0, 3, 1, 0, 0, 0}, std::nullopt, kNonCanonical},
      // Level 1 non-trivial: multiplier 1 is a broken stride.
      {{0, 3, 0, 1, 0, 0}, std::nullopt, kBroken},
      // Period of level 1.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, std::nullopt, kPeriod},
      {{0xFF, 0xFF, 0xFF, 0, 0, 0}, std::nullopt, kNonCanonical},
      {{0xFF, 0xFF, 0x7F, 1, 0, 0}, P(256, 256, 65536 * 128, 2, 1u << 24, 1), ""},  // = limit
      {{0xFF, 0xFF, 0x80, 1, 0, 0}, std::nullopt, kPeriod},  // 65536 > 2^24 / 258
      {{0xFF, 0xFF, 0x3F, 3, 0, 0}, P(256, 256, 65536 * 64, 4, 65536 * 256, 1), ""},
      {{0xFF, 0xFF, 0x3F, 3, 1, 1}, std::nullopt, kPeriod},
      // Level 2 trivial: b4 must be 0.
      {{0, 3, 1, 1, 1, 0}, std::nullopt, kNonCanonical},
      // Level 2 non-trivial needs a non-trivial level 1, then a multiplier above 1.
      {{0, 3, 0, 0, 1, 1}, std::nullopt, kNonCanonical},
      {{0, 3, 1, 1, 0, 1}, std::nullopt, kBroken},
      // Period of level 2: span1 = 1024 * 2 * 2 = 4096, limit 2^24 / (b4+1)(b5+1).
      {{0xFF, 3, 1, 1, 0xFF, 0xFF}, std::nullopt, kPeriod},
      {{0xFF, 3, 1, 1, 0x3F, 0x3F}, P(256, 4, 2048, 2, 4096 * 64, 64), ""},  // = limit
      {{0xFF, 3, 1, 1, 0x3F, 0x40}, std::nullopt, kPeriod},
      {{3, 3, 1, 1, 0xFF, 0x3F}, P(4, 4, 32, 2, 64 * 256, 64), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = tvx::pattern_from_bytes(c.bytes);
    if (c.pattern) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *c.pattern);
      EXPECT_EQ(tvx::to_bytes(*r), (PatternBytes{c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3],
                                                 c.bytes[4], c.bytes[5]}));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(r.error().chain().size(), 1u);
    }
  }
}

// Every 6-byte form whose bytes come from a small alphabet: a parse either fails with one of
// the known messages or gives a valid pattern that re-encodes to the same bytes.
TEST(Pattern, FromBytesExhaustiveSmallAlphabet) {
  const uint8_t alphabet[] = {0, 1, 2, 0x7F, 0xFF};
  int ok = 0;
  for (uint8_t b0 : alphabet)
    for (uint8_t b1 : alphabet)
      for (uint8_t b2 : alphabet)
        for (uint8_t b3 : alphabet)
          for (uint8_t b4 : alphabet)
            for (uint8_t b5 : alphabet) {
              const PatternBytes bytes{b0, b1, b2, b3, b4, b5};
              auto r = tvx::pattern_from_bytes(bytes);
              if (!r) {
                const std::string& m = r.error().message();
                EXPECT_TRUE(m == "Using non-canonical representation" ||
                            m == "A single stride must not be broken" ||
                            m == "Pattern must have period <= 2^24")
                    << m;
                continue;
              }
              ++ok;
              EXPECT_EQ(tvx::to_bytes(*r), bytes);
              if (r->size() > 4096) continue;
              const auto idx = tvx::expand(*r);
              ASSERT_EQ(idx.size(), r->size());
              EXPECT_EQ(idx.back(), r->max_index());
              for (std::size_t j = 1; j < idx.size(); ++j) ASSERT_LT(idx[j - 1], idx[j]);
              EXPECT_LE(r->stride1 * uint64_t(r->count1), 1u << 24);
              EXPECT_LE(r->stride2 * uint64_t(r->count2), 1u << 24);
              // A valid pattern decomposes back to itself.
              auto d = tvx::decompose(idx);
              ASSERT_TRUE(d.has_value()) << d.error().message();
              EXPECT_EQ(*d, *r);
            }
  EXPECT_GT(ok, 100);
}

struct DecomposeCase {
  std::vector<uint32_t> list;
  std::optional<PeriodicPattern> pattern;
  std::string error;
};

TEST(Pattern, DecomposeTable) {
  const DecomposeCase cases[] = {
      {{0}, P(1, 1, 1, 1, 1, 1), ""},
      {{0, 1, 2, 3}, P(1, 4, 4, 1, 4, 1), ""},
      {{0, 1, 2, 3, 12, 13, 14, 15}, P(1, 4, 12, 2, 24, 1), ""},
      {{0, 5}, P(5, 2, 10, 1, 10, 1), ""},
      {{0, 2, 12, 14, 48, 50, 60, 62}, P(2, 2, 12, 2, 48, 2), ""},
      {{0, 2, 10, 12, 40, 42, 50, 52}, std::nullopt, "Constructed pattern is not valid"},
      {{0, 1, 2, 3, 10, 11, 12, 13}, std::nullopt, "Constructed pattern is not valid"},
      {{0, 2, 3, 5}, std::nullopt, "Constructed pattern is not valid"},
      {{0, 1, 3}, std::nullopt, "Pattern is not periodic"},
      {{0, 1, 2, 4}, std::nullopt, "Pattern is not periodic"},
      {{}, std::nullopt, "Pattern cannot be empty"},
      {{0, 2, 2}, std::nullopt, "Pattern must be sorted and have no duplicates"},
      {{0, 3, 2}, std::nullopt, "Pattern must be sorted and have no duplicates"},
      {{1, 2, 3}, std::nullopt, "Pattern must start at 0"},
      // Sortedness is checked before the start.
      {{2, 1}, std::nullopt, "Pattern must be sorted and have no duplicates"},
      // Level spans past 2^24.
      // The innermost stride is at most 256.
      {{0, 256}, P(256, 2, 512, 1, 512, 1), ""},
      {{0, 257}, std::nullopt, "Constructed pattern is not valid"},
      {{0, 1u << 24}, std::nullopt, "Constructed pattern is not valid"},
      {{0, 1, 3, 4, 9, 10, 12, 13, 27}, std::nullopt, "Pattern is not periodic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    auto r = tvx::decompose(c.list);
    if (c.pattern) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *c.pattern);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(tvx::to_bytes(*tvx::decompose(std::vector<uint32_t>{0, 1, 2, 3})),
            (PatternBytes{0, 3, 0, 0, 0, 0}));
}

TEST(Pattern, DecomposeFourLevelsIsAFault) {
  std::vector<uint32_t> q;
  for (uint32_t i3 = 0; i3 < 2; ++i3)
    for (uint32_t i2 = 0; i2 < 2; ++i2)
      for (uint32_t i1 = 0; i1 < 2; ++i1)
        for (uint32_t i0 = 0; i0 < 2; ++i0) q.push_back(i0 + 3 * i1 + 9 * i2 + 27 * i3);
  EXPECT_THROW((void)tvx::decompose(q), tvx::InternalFault);

  // Four outer levels around a block that is not periodic: the error comes first, because
  // the level count is looked at only after peeling succeeds.
  std::vector<uint32_t> broken;
  for (uint32_t i4 = 0; i4 < 16; ++i4)
    for (uint32_t v : {0u, 1u, 3u})
      broken.push_back(v + 10 * (i4 & 1) + 30 * ((i4 >> 1) & 1) + 90 * ((i4 >> 2) & 1) +
                       270 * (i4 >> 3));
  auto r = tvx::decompose(broken);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Pattern is not periodic");
}

TEST(Pattern, DecomposeWrappedSpanIsAFault) {
  // Level (2^31, 2): the padded stride wraps to 0 in u32, and encoding divides by zero.
  EXPECT_THROW((void)tvx::decompose(std::vector<uint32_t>{0, 0x80000000u}), tvx::InternalFault);
  // (3e9, 2) wraps to a non-zero span: just an invalid pattern.
  auto r = tvx::decompose(std::vector<uint32_t>{0, 3000000000u});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Constructed pattern is not valid");
}

// An arithmetic progression with its last value bumped: every divisor of a matches until the
// end. With 166320 (160 divisors) a scan of every divisor reads each value 160 times, one of
// every i about 10^5 times; the decomposition reads each a few times.
TEST(Pattern, DecomposeLongCraftedListReadsEachValueAFewTimes) {
  std::vector<uint32_t> q(166320);
  for (std::size_t j = 0; j < q.size(); ++j) q[j] = uint32_t(j);
  q.back() += 1;
  {
    const tvx::test::AccessCounter reads(&q[q.size() / 2]);
    if (!reads.available()) GTEST_SKIP() << "no hardware watchpoint to count reads with";
    auto r = tvx::decompose(q);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Pattern is not periodic");
    EXPECT_LE(reads.count(), tvx::test::kFewReads);
  }
  q.back() -= 1;
  auto ok = tvx::decompose(q);
  ASSERT_FALSE(ok.has_value());  // 166320 > 256 cannot be one level
  EXPECT_EQ(ok.error().message(), "Constructed pattern is not valid");
}

struct FromIndicesCase {
  std::vector<uint32_t> list;
  std::optional<PeriodicPattern> pattern;
  uint32_t offset;
  std::string error;
  std::string cause;  // the decompose error under "pattern parsing error"
};

TEST(Pattern, FromIndicesTable) {
  const std::string kWrap = "pattern parsing error";
  const FromIndicesCase cases[] = {
      {{7}, P(1, 1, 1, 1, 1, 1), 7, "", ""},
      {{4, 5, 6, 7}, P(1, 4, 4, 1, 4, 1), 4, "", ""},
      {{8, 9, 10, 11}, P(1, 4, 4, 1, 4, 1), 8, "", ""},
      {{3, 4, 5, 6}, std::nullopt, 0, "pattern parsing error: offset 3 is not valid for pattern",
       ""},
      {{}, std::nullopt, 0, "pattern parsing error: Empty indices", ""},
      {{1, 1}, std::nullopt, 0, "pattern parsing error: Indices not strictly increasing", ""},
      {{5, 4}, std::nullopt, 0, "pattern parsing error: Indices not strictly increasing", ""},
      {{10, 11, 13}, std::nullopt, 0, kWrap, "Pattern is not periodic"},
      {{10, 12, 13, 15}, std::nullopt, 0, kWrap, "Constructed pattern is not valid"},
      // Two levels (1, 4), (8, 2): offsets 0..3 mod 16 and 8..11 are not aligned, 16 is.
      {{16, 17, 18, 19, 24, 25, 26, 27}, P(1, 4, 8, 2, 16, 1), 16, "", ""},
      {{4, 5, 6, 7, 12, 13, 14, 15}, P(1, 4, 8, 2, 16, 1), 4, "", ""},
      {{2, 3, 4, 5, 10, 11, 12, 13}, std::nullopt, 0,
       "pattern parsing error: offset 2 is not valid for pattern", ""},
      // Stride 2, count 2, then (8, 2): x mod 16 < 16, y mod 8 < 8, mod 4 < 2.
      {{1, 3, 9, 11}, P(2, 2, 8, 2, 16, 1), 1, "", ""},
      {{2, 4, 10, 12}, std::nullopt, 0,
       "pattern parsing error: offset 2 is not valid for pattern", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    auto r = tvx::pattern_from_indices(c.list);
    if (c.pattern) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->pattern, *c.pattern);
      EXPECT_EQ(r->offset, c.offset);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      if (!c.cause.empty()) {
        ASSERT_EQ(r.error().chain().size(), 2u);
        EXPECT_EQ(r.error().chain()[1], c.cause);
      } else {
        EXPECT_EQ(r.error().chain().size(), 1u);
      }
    }
  }
  EXPECT_EQ(tvx::to_bytes(tvx::pattern_from_indices(std::vector<uint32_t>{7})->pattern),
            (PatternBytes{0, 0, 0, 0, 0, 0}));
}

}  // namespace
