// Decomposition on the border chain of its gaps: the answer of the definition itself (the list
// is its first i values repeated a / i times with stride q[i], for the smallest such i that
// divides a) for every small list and for random nested progressions, and the crafted list whose
// every divisor matches until the last value, which a divisor-by-divisor scan took seconds to
// refuse: counted by the reads of single values.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "core/pattern.h"
#include "test_support.h"

namespace {

using tvx::PeriodicPattern;
using Levels = std::vector<std::pair<uint32_t, uint32_t>>;  // (stride, count), outermost first

// The levels the definition peels, or none when some prefix has no period.
std::optional<Levels> levels_by_definition(const std::vector<uint32_t>& q) {
  Levels levels;
  for (std::size_t a = q.size(); a > 1;) {
    std::size_t found = 0;
    for (std::size_t i = 1; i < a && found == 0; ++i) {
      bool repeats = a % i == 0;
      for (std::size_t r = 1; repeats && r < a / i; ++r) {
        for (std::size_t j = 0; repeats && j < i; ++j) {
          repeats = uint64_t(q[r * i + j]) == q[j] + uint64_t(r) * q[i];
        }
      }
      if (repeats) found = i;
    }
    if (found == 0) return std::nullopt;
    levels.emplace_back(q[found], uint32_t(a / found));
    a = found;
  }
  return levels;
}

// Checks decompose(q) against the definition: not periodic, more than three levels (a fault),
// or the peeled levels, innermost first, padded to three, valid or not.
void expect_as_defined(const std::vector<uint32_t>& q) {
  const std::optional<Levels> levels = levels_by_definition(q);
  if (levels && levels->size() > 3) {
    EXPECT_THROW((void)tvx::decompose(q), tvx::InternalFault) << testing::PrintToString(q);
    return;
  }
  const tvx::Result<PeriodicPattern> got = tvx::decompose(q);
  if (!levels) {
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(q);
    EXPECT_EQ(got.error().message(), "Pattern is not periodic");
    return;
  }
  Levels inner(levels->rbegin(), levels->rend());
  while (inner.size() < 3) {
    inner.emplace_back(inner.empty() ? 1 : inner.back().first * inner.back().second, 1);
  }
  const PeriodicPattern want{inner[0].first, inner[0].second, inner[1].first,
                             inner[1].second, inner[2].first, inner[2].second};
  const tvx::Result<PeriodicPattern> parsed = tvx::pattern_from_bytes(tvx::to_bytes(want));
  if (parsed && *parsed == want) {
    ASSERT_TRUE(got.has_value()) << testing::PrintToString(q);
    EXPECT_EQ(*got, want) << testing::PrintToString(q);
    EXPECT_EQ(tvx::expand(*got), q);
  } else {
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(q);
    EXPECT_EQ(got.error().message(), "Constructed pattern is not valid");
  }
}

TEST(PatternRegression, EverySmallListDecomposesAsDefined) {
  // All strictly increasing lists from 0 with values below 15.
  for (uint32_t mask = 0; mask < (1u << 14); ++mask) {
    std::vector<uint32_t> q = {0};
    for (uint32_t v = 1; v < 15; ++v) {
      if (mask & (1u << (v - 1))) q.push_back(v);
    }
    expect_as_defined(q);
  }
}

TEST(PatternRegression, PerturbedExpansionsDecomposeAsDefined) {
  // Nested progressions of up to four levels with one value moved: the gaps' borders differ
  // from the periods only where the definition's divisibility rule bites.
  for (uint32_t c0 : {1u, 2u, 3u, 4u, 6u}) {
    for (uint32_t c1 : {1u, 2u, 3u, 5u}) {
      for (uint32_t c2 : {1u, 2u, 4u}) {
        for (uint32_t c3 : {1u, 2u, 3u}) {
          std::vector<uint32_t> q;
          for (uint32_t i3 = 0; i3 < c3; ++i3)
            for (uint32_t i2 = 0; i2 < c2; ++i2)
              for (uint32_t i1 = 0; i1 < c1; ++i1)
                for (uint32_t i0 = 0; i0 < c0; ++i0)
                  q.push_back(2 * i0 + 16 * i1 + 160 * i2 + 1000 * i3);
          expect_as_defined(q);
          for (std::size_t at = 1; at < q.size(); ++at) {
            std::vector<uint32_t> moved = q;
            ++moved[at];
            if (at + 1 < moved.size() && moved[at] >= moved[at + 1]) continue;
            expect_as_defined(moved);
          }
        }
      }
    }
  }
}

TEST(PatternRegression, RandomNestedProgressionsDecomposeAsDefined) {
  std::mt19937_64 rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    // Random nested progressions, sometimes perturbed.
    PeriodicPattern p;
    p.stride0 = 1 + rng() % 4;
    p.count0 = 1 + rng() % 5;
    p.stride1 = p.stride0 * p.count0 + rng() % 3;
    p.count1 = 1 + rng() % 4;
    p.stride2 = p.stride1 * p.count1 + rng() % 5;
    p.count2 = 1 + rng() % 3;
    std::vector<uint32_t> q = tvx::expand(p);
    if (rng() % 3 == 0 && q.size() > 2) {
      const std::size_t at = 1 + rng() % (q.size() - 1);
      if (at + 1 == q.size() || q[at] + 1 < q[at + 1]) ++q[at];
    }
    expect_as_defined(q);
  }
}

TEST(PatternRegression, CraftedListWithManyDivisorsIsRefusedInOnePass) {
  // 0, 1, ..., a - 2 and then a jump, with a = 7207200 (432 divisors): every divisor's
  // repetition holds until the last value, so a divisor-by-divisor scan reads each value 432
  // times. The proof carrying it is rejected for its rows.
  const std::size_t a = 7207200;
  std::vector<uint32_t> q(a);
  for (std::size_t j = 0; j + 1 < a; ++j) q[j] = uint32_t(j);
  q.back() = uint32_t(a + 999);
  for (std::size_t watched : {std::size_t(1), a / 4, a / 2}) {
    const tvx::test::AccessCounter reads(&q[watched]);
    if (!reads.available()) GTEST_SKIP() << "no hardware watchpoint to count reads with";
    const tvx::Result<PeriodicPattern> p = tvx::decompose(q);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), "Pattern is not periodic");
    EXPECT_LE(reads.count(), tvx::test::kFewReads) << "value " << watched;
  }
  const tvx::test::AccessCounter reads(&q[a / 2]);
  const tvx::Result<tvx::PlacedPattern> placed = tvx::pattern_from_indices(q);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message(), "pattern parsing error");
  EXPECT_LE(reads.count(), tvx::test::kFewReads);
}

}  // namespace
