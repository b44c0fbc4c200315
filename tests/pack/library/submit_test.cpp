// Submits through the function table: which tiles a job's work range mines in each matrix
// mode, the trigger records of their hits against the shared core, and the poll counters.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "library/loaded_pack.h"
#include "support/mining_session.h"
#include "support/tc_mode.h"

namespace tvx::pack_test {
namespace {

// A tile of a job: its origins and the work index it was mined under.
struct MinedTile {
  std::uint32_t row_origin, col_origin, work_index;
};

// The records every hit of `tiles` leaves, in pop_all's order; `matrices_of` gives the
// matrices of a work index.
template <class MatricesOf>
std::vector<tvx_trigger> expected_records(const MiningSession& s, std::vector<MinedTile> tiles,
                                          MatricesOf matrices_of, std::uint32_t job_tag = 0) {
  std::sort(tiles.begin(), tiles.end(), [](const MinedTile& x, const MinedTile& y) {
    return std::tie(x.work_index, x.col_origin, x.row_origin) <
           std::tie(y.work_index, y.col_origin, y.row_origin);
  });
  std::vector<tvx_trigger> records;
  for (const MinedTile& t : tiles) {
    const CoreTile result = core_tile(matrices_of(t.work_index), s.row_offsets(),
                                             s.col_offsets(), t.row_origin, t.col_origin);
    if (!meets_target(result.jackpot, s.config().target)) continue;
    records.push_back(
        expected_trigger(s.config(), job_tag, t.row_origin, t.col_origin, t.work_index, result));
  }
  return records;
}

void expect_records(const std::vector<tvx_trigger>& got, const std::vector<tvx_trigger>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_trigger(got[i], want[i]));
}

struct Shape {
  std::string name;
  ConfigSpec spec;
  std::vector<std::uint32_t> row_origins, col_origins;

  // Caller-matrix mode: work index g is tile g mod T, row origin number t mod R.
  MinedTile caller_tile(std::uint32_t g) const {
    const std::size_t t = g % (row_origins.size() * col_origins.size());
    return {row_origins[t % row_origins.size()], col_origins[t / row_origins.size()], g};
  }
};

// count origins step apart from 0.
std::vector<std::uint32_t> steps(std::uint32_t count, std::uint32_t step = 1) {
  std::vector<std::uint32_t> v(count);
  for (std::uint32_t i = 0; i < count; ++i) v[i] = i * step;
  return v;
}

// 2 x 4 tiles run in groups on the tensor cores; 3 x 5 with k not a multiple of r alone;
// r above k has no rank step; 1 x 136 needs 17 column blocks, too many for the tensor cores.
// Origins of consecutive offsets are multiples of their count.
const Shape shapes[] = {
    {"2x4", ConfigSpec{.k = 64, .noise_rank = 32, .m = 16, .n = 16}, steps(8), steps(4, 4)},
    {"3x5, k = 80, r = 32",
     ConfigSpec{.k = 80, .noise_rank = 32, .m = 9, .n = 15, .tile_rows = 3, .tile_cols = 5,
                .rows = consecutive(3), .cols = consecutive(5)},
     steps(3, 3), steps(3, 5)},
    {"r > k", ConfigSpec{.k = 40, .noise_rank = 64, .m = 16, .n = 16}, steps(8), steps(4, 4)},
    {"1x136",
     ConfigSpec{.k = 32, .noise_rank = 32, .m = 2, .n = 137, .tile_rows = 1, .tile_cols = 136,
                .rows = consecutive(1), .cols = {0, 135, 0, 0, 0, 0}},
     steps(2), steps(1)},
};

const char* const tc_modes[] = {nullptr, "dp4a"};

TEST(Submit, CallerMatrixHitsAreTheCoreTilesOnEveryKernelPath) {
  for (const char* mode : tc_modes) {
    const ScopedTcMode tc_mode(mode);
    for (Shape shape : shapes) {
      SCOPED_TRACE(shape.name + (mode ? " dp4a" : ""));
      shape.spec.target = every_tile_hits;
      const MiningSession s(pack(), shape.spec);
      ASSERT_TRUE(s.configured());
      const MinedMatrices x = caller_matrices(shape.spec, 3);
      ASSERT_EQ(s.install(x), TVX_OK);
      ASSERT_EQ(s.submit(1, 6, 0, 0xA11CE), TVX_OK);
      const tvx_poll_status status = s.poll();
      EXPECT_EQ(status.batches_done, 1u);
      EXPECT_EQ(status.batches_pending, 0u);
      EXPECT_EQ(status.items_done, 6u);
      std::vector<MinedTile> tiles;
      for (std::uint32_t g = 1; g <= 6; ++g) tiles.push_back(shape.caller_tile(g));
      expect_records(s.pop_all(),
                     expected_records(s, tiles, [&](std::uint32_t) { return x; }, 0xA11CE));
    }
  }
}

const Shape& two_by_four() { return shapes[0]; }

TEST(Submit, EveryHitIsCountedButAPollQueuesEightPerSet) {
  ConfigSpec spec = two_by_four().spec;
  spec.target = every_tile_hits;
  const MiningSession s(pack(), spec);
  ASSERT_TRUE(s.configured());
  const MinedMatrices x = caller_matrices(spec, 4);
  ASSERT_EQ(s.install(x), TVX_OK);
  ASSERT_EQ(s.submit(0, 20), TVX_OK);
  EXPECT_EQ(s.poll().items_done, 20u);
  const std::vector<tvx_trigger> records = s.pop_all();
  ASSERT_EQ(records.size(), 8u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t g = records[i].work_index;
    ASSERT_LT(g, 20u);
    if (i > 0) {
      EXPECT_NE(g, records[i - 1].work_index);
    }
    expect_records({records[i]}, expected_records(s, {two_by_four().caller_tile(g)},
                                                  [&](std::uint32_t) { return x; }));
  }
}

// About one tile in eight meets it.
constexpr Target one_in_eight = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0x1FFFFFFFu};

TEST(Submit, ExactlyTheTilesThatMeetTheTargetHitInBothMatrixModes) {
  ConfigSpec spec = two_by_four().spec;
  spec.target = one_in_eight;
  for (const bool caller : {true, false}) {
    SCOPED_TRACE(caller ? "caller matrices" : "generated matrices");
    const MiningSession s(pack(), spec);
    ASSERT_TRUE(s.configured());
    const MinedMatrices x = caller_matrices(spec, 6);
    if (caller) {
      ASSERT_EQ(s.install(x), TVX_OK);
    }
    // All 32 tiles: work indices 0 .. 31 in caller mode, work index 0 in generated mode.
    ASSERT_EQ(s.submit(0, caller ? 32 : 1), TVX_OK);
    EXPECT_EQ(s.poll().items_done, caller ? 32u : 1u);
    std::vector<MinedTile> tiles;
    for (std::uint32_t t = 0; t < 32; ++t) {
      MinedTile tile = two_by_four().caller_tile(t);
      if (!caller) tile.work_index = 0;
      tiles.push_back(tile);
    }
    const std::vector<tvx_trigger> expected = expected_records(s, tiles, [&](std::uint32_t) {
      return caller ? x : generated_matrices_of(s.config(), 0);
    });
    ASSERT_GE(expected.size(), 1u);
    ASSERT_LE(expected.size(), 8u);
    expect_records(s.pop_all(), expected);
  }
}

TEST(Submit, CallerModeNumbersWorkIndicesInThirtyTwoBitsAndTilesModuloTheTileCount) {
  // 8 row origins by 8 column origins: T = 64.
  ConfigSpec spec{.m = 16, .n = 32, .target = every_tile_hits};
  const Shape shape{"8x8 origins", spec, steps(8), steps(8, 4)};
  const MiningSession s(pack(), spec);
  ASSERT_TRUE(s.configured());
  const MinedMatrices x = caller_matrices(spec, 8);
  ASSERT_EQ(s.install(x), TVX_OK);
  for (const std::uint32_t first : {62u, 0xFFFFFFFEu}) {
    SCOPED_TRACE(first);
    ASSERT_EQ(s.submit(first, 4), TVX_OK);
    s.poll();
    const std::vector<tvx_trigger> records = s.pop_all();
    std::vector<MinedTile> tiles;
    for (std::uint32_t j = 0; j < 4; ++j) tiles.push_back(shape.caller_tile(first + j));
    // Tiles 62, 63, 0 and 1 either way.
    EXPECT_EQ(tiles[0].row_origin, 6u);
    EXPECT_EQ(tiles[1].col_origin, 28u);
    EXPECT_EQ(tiles[2].row_origin + tiles[2].col_origin, 0u);
    EXPECT_EQ(tiles[3].row_origin, 1u);
    expect_records(records, expected_records(s, tiles, [&](std::uint32_t) { return x; }));
  }
}

TEST(Submit, GeneratedModeMinesEachWorkIndexColumnByColumnUpToItsTiles) {
  // Row origins 0, 1 by column origins 0, 4, 8: T = 6.
  ConfigSpec spec{.m = 10, .n = 12, .target = every_tile_hits};
  const MiningSession s(pack(), spec);
  ASSERT_TRUE(s.configured());
  struct Case {
    std::uint32_t batch_tiles, count, tiles_per_index;
  };
  for (const Case c : {Case{0, 1, 6}, Case{3, 2, 3}, Case{9, 1, 6}, Case{1, 3, 1}}) {
    SCOPED_TRACE(::testing::Message() << "batch_tiles " << c.batch_tiles);
    ASSERT_EQ(s.submit(5, c.count, c.batch_tiles, 77), TVX_OK);
    s.poll();
    std::vector<MinedTile> tiles;
    for (std::uint32_t i = 5; i < 5 + c.count; ++i) {
      for (std::uint32_t t = 0; t < c.tiles_per_index; ++t) tiles.push_back({t % 2, 4 * (t / 2), i});
    }
    expect_records(s.pop_all(),
                   expected_records(s, tiles,
                                    [&](std::uint32_t i) { return generated_matrices_of(s.config(), i); },
                                    77));
  }
}

TEST(Submit, AGroupOfEightGivesWhatEightSingleTilesGive) {
  ConfigSpec spec = two_by_four().spec;
  spec.target = every_tile_hits;
  for (const char* mode : tc_modes) {
    SCOPED_TRACE(mode ? "dp4a" : "tensor cores");
    const ScopedTcMode tc_mode(mode);
    const MiningSession s(pack(), spec);
    ASSERT_TRUE(s.configured());
    const MinedMatrices x = caller_matrices(spec, 9);
    ASSERT_EQ(s.install(x), TVX_OK);
    // Tiles 8 .. 15: the 8 row origins of column origin 4, one group.
    ASSERT_EQ(s.submit(8, 8), TVX_OK);
    s.poll();
    const std::vector<tvx_trigger> grouped = s.pop_all();
    std::vector<tvx_trigger> singles;
    for (std::uint32_t g = 8; g < 16; ++g) {
      ASSERT_EQ(s.submit(g, 1), TVX_OK);
      s.poll();
      singles.push_back(s.pop_all().at(0));
    }
    std::vector<MinedTile> tiles;
    for (std::uint32_t g = 8; g < 16; ++g) tiles.push_back(two_by_four().caller_tile(g));
    const std::vector<tvx_trigger> expected =
        expected_records(s, tiles, [&](std::uint32_t) { return x; });
    expect_records(grouped, expected);
    expect_records(singles, expected);
  }
}

TEST(Submit, PollsCountBatchesAndItemsOfBothSetsSinceTheConfiguration) {
  // A target only a zero jackpot value meets.
  ConfigSpec spec = two_by_four().spec;
  spec.target = Target{};
  const MiningSession s(pack(), spec);
  ASSERT_TRUE(s.configured());
  for (const std::uint32_t count : {3u, 5u, 2u}) ASSERT_EQ(s.submit(0, count, 2), TVX_OK);
  tvx_poll_status status = s.poll();
  EXPECT_EQ(status.batches_done, 3u);
  EXPECT_EQ(status.items_done, 10u);
  ASSERT_EQ(s.submit(1, 4, 2), TVX_OK);
  status = s.poll();
  EXPECT_EQ(status.batches_done, 4u);
  EXPECT_EQ(status.batches_pending, 0u);
  EXPECT_EQ(status.items_done, 14u);
  EXPECT_TRUE(s.pop_all().empty());
}

}  // namespace
}  // namespace tvx::pack_test
