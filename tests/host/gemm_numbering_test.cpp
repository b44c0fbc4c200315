// The host's reading of the GEMM path's tile numbering: the worked examples, and every tile of
// a product named exactly once.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "host/gemm_numbering.h"

namespace tvx::host {
namespace {

TEST(GemmNumbering, TheWorkedExamples) {
  // Tile 37 of block 0: rows 17 and 25, columns from 2.
  EXPECT_EQ(gemm_tile(128, 256, 37), (Tile{17, 2}));
  // m = 256, n = 512: blocks 0 .. 3 are (row band, column band) (0, 0), (1, 0), (0, 1), (1, 1).
  EXPECT_EQ(gemm_tile(256, 512, 0 * 256), (Tile{0, 0}));
  EXPECT_EQ(gemm_tile(256, 512, 1 * 256), (Tile{128, 0}));
  EXPECT_EQ(gemm_tile(256, 512, 2 * 256), (Tile{0, 256}));
  EXPECT_EQ(gemm_tile(256, 512, 3 * 256), (Tile{128, 256}));
}

// Three row bands (a group of fewer than 32) by two column bands.
TEST(GemmNumbering, EveryTileOfTheProductOnce) {
  constexpr uint32_t m = 384, n = 512;
  std::set<std::pair<uint32_t, uint32_t>> tiles;
  for (uint64_t g = 0; g < 256 * 6; ++g) {
    const Tile t = gemm_tile(m, n, g);
    EXPECT_LT(t.t_rows + 8, m);
    EXPECT_LT(t.t_cols + 249, n);
    EXPECT_TRUE(tiles.insert({t.t_rows, t.t_cols}).second) << g;
  }
  EXPECT_EQ(tiles.size(), 256u * 6);
}

}  // namespace
}  // namespace tvx::host
