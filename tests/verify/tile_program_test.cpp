// The work statement reuses the program derived for the commitments: a strip capacity that
// leaves no walk out must give exactly the program derived without one.
#include <gtest/gtest.h>

#include "tile_params.h"
#include "verify/tile_program.h"

namespace {

using tvx::BlakeProgram;
using tvx::StripCapacity;
using tvx::TileProgram;
using tvx::build_tile_program;

void expect_same(const TileProgram& x, const TileProgram& y) {
  const BlakeProgram &a = x.blake, &b = y.blake;
  EXPECT_EQ(a.entries, b.entries);
  EXPECT_EQ(a.block_requests, b.block_requests);
  EXPECT_EQ(a.cv_requests, b.cv_requests);
  EXPECT_EQ(a.a_strip_count, b.a_strip_count);
  EXPECT_EQ(a.b_strip_count, b.b_strip_count);
  EXPECT_EQ(a.routing_strip_count, b.routing_strip_count);
  EXPECT_EQ(a.walk_left_out, b.walk_left_out);
  EXPECT_EQ(x.dot_product_length, y.dot_product_length);
  EXPECT_EQ(x.a_noise_rows, y.a_noise_rows);
  EXPECT_EQ(x.bt_noise_rows, y.bt_noise_rows);
  EXPECT_EQ(x.job_key, y.job_key);
  EXPECT_EQ(x.noise_keys, y.noise_keys);
}

TEST(TileProgram, CapacityThatFitsTheStripsChangesNothing) {
  struct Shape {
    uint32_t h, w, k;
    uint16_t rank;
  };
  for (const Shape s : {Shape{4, 8, 1024, 32}, Shape{2, 16, 4096, 64}, Shape{3, 5, 1000, 24}}) {
    SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << " k=" << s.k);
    const tvx::PublicProofParams params = tvx::test::tile_params(s.h, s.w, s.k, s.rank);
    const TileProgram free = build_tile_program(params);
    const uint64_t L = free.dot_product_length;
    // Exactly the strip bytes of each side: nothing to leave out.
    const TileProgram bounded = build_tile_program(params, StripCapacity{s.h * L, s.w * L});
    EXPECT_FALSE(bounded.blake.walk_left_out);
    expect_same(bounded, free);
    // One byte less on a side, and that walk is left out.
    EXPECT_TRUE(build_tile_program(params, StripCapacity{s.h * L - 1, s.w * L}).blake.walk_left_out);
  }
}

}  // namespace
