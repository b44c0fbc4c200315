// The generated routing table: every token routed to top_k distinct experts, grouped by expert,
// tokens ascending inside each expert, the end offsets following the groups.
#include <gtest/gtest.h>

#include <set>

#include "host/generated_input.h"

namespace {

using tvx::host::generated_routing;

// Asserts come before each use of what they check, so a wrong size stops the test before the loops
// index the arrays.
TEST(GeneratedRouting, RoutesEachTokenToTopKDistinctExpertsGroupedByExpert) {
  struct Shape {
    uint32_t m;
    uint16_t e, top_k;
  };
  // The edges matter here: {10, 3, 3} sends every token to every expert, and {1, 2, 1} has one
  // token for two experts, so one segment is empty.
  const Shape shapes[] = {{256, 4, 2}, {37, 5, 4}, {10, 3, 3}, {1, 2, 1}, {300, 64, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "m " << s.m << " e " << s.e << " top_k " << s.top_k);
    const auto routing = generated_routing(5, s.m, s.e, s.top_k);
    ASSERT_TRUE(routing) << routing.error().message();
    ASSERT_EQ(routing->end_offsets.size(), s.e);
    ASSERT_EQ(routing->table.size(), std::size_t(s.m) * s.top_k);
    EXPECT_EQ(routing->end_offsets.back(), routing->table.size());

    std::vector<std::set<uint16_t>> experts_of(s.m);
    uint32_t start = 0;
    for (uint16_t x = 0; x < s.e; ++x) {
      const uint32_t end = routing->end_offsets[x];
      // Equal offsets are allowed and mean an expert without tokens.
      ASSERT_LE(start, end);
      for (uint32_t i = start; i < end; ++i) {
        const uint32_t token = routing->table[i];
        ASSERT_LT(token, s.m);
        // Strict ascent also rules out a token listed twice for one expert, which the set below
        // would hide.
        if (i > start) {
          EXPECT_LT(routing->table[i - 1], token) << "expert " << x;
        }
        experts_of[token].insert(x);
      }
      start = end;
    }
    // A set counts distinct experts, so a token with top_k = 2 must have turned up in two
    // different segments.
    for (uint32_t t = 0; t < s.m; ++t) EXPECT_EQ(experts_of[t].size(), s.top_k) << "token " << t;
  }
}

TEST(GeneratedRouting, SeedDecidesTheTable) {
  const auto a = generated_routing(1, 256, 4, 2);
  const auto again = generated_routing(1, 256, 4, 2);
  const auto other = generated_routing(2, 256, 4, 2);
  ASSERT_TRUE(a && again && other);
  EXPECT_EQ(a->table, again->table);
  EXPECT_EQ(a->end_offsets, again->end_offsets);
  EXPECT_NE(a->table, other->table);
}

TEST(GeneratedRouting, RefusesImpossibleShapes) {
  // The last shape overflows by the smallest step: 2147483648*2 is 2^32, one more than a u32 can
  // hold.
  const struct {
    uint32_t m;
    uint16_t e, top_k;
    const char* message;
  } bad[] = {
      {8, 4, 0, "cannot route each token to top_k = 0 of e = 4 experts"},
      {8, 2, 3, "cannot route each token to top_k = 3 of e = 2 experts"},
      {0x80000000, 4, 2, "m*top_k = 2147483648*2 routing entries do not fit in u32"},
  };
  for (const auto& b : bad) {
    const auto routing = generated_routing(1, b.m, b.e, b.top_k);
    ASSERT_FALSE(routing);
    EXPECT_EQ(routing.error().message(), b.message);
  }
}

}  // namespace
