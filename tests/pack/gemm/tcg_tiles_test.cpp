// k_tcg's tiles against the shared core: every tile's message, jackpot value and trigger
// record, the block order, the launch range and the trigger area.

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <set>
#include <string>

#include "core/jackpot.h"
#include "gemm/gemm_problem.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

namespace tg = tc_gemm;

struct Place {
  std::uint32_t row, col;  // block row and block column
};

struct Origin {
  std::uint32_t row, col;
};

// Tile t of the block at `place`: rows origin, origin + 8; columns origin + 8i, + 8i + 1.
Origin tile_origin(Place place, std::uint32_t t) {
  // The low two bits of t choose the column pair, the next three a row within eight, the top three
  // a group of 16 rows. Tile 37 = 32 + 4 + 1 gives row 16 + 1 = 17 and column 2.
  return {128 * place.row + t / 4 % 8 + 16 * (t / 32 % 8), 256 * place.col + 2 * (t % 4)};
}

// A work index is 256 times the block number plus the tile number, so 549 reads as block 2 tile
// 37.
std::string where(const tvx_trigger& record) {
  return "block " + std::to_string(record.work_index >> 8) + " tile " +
         std::to_string(record.work_index & 255);
}

// The places are written out by hand, so the block order is checked against literals: block rows
// advance first, then block columns.
struct TileCase {
  GemmShape shape;
  std::vector<Place> places;  // of blocks 0, 1, ...
};

class TcgTiles : public PackDeviceTest {};

// Checks each record against values recomputed on the host, then shows by counting cells that the
// tiles of a block neither overlap nor leave gaps.
TEST_F(TcgTiles, EveryTileEqualsTheSharedCoreAndTheBlocksTileTheProduct) {
  const TileCase cases[] = {
      // One super-row of two block rows.
      {{256, 512, 1024, 128}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      // Three block rows; rank steps of four slices; k - L = 128 positions never used.
      {{384, 512, 640, 256}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      // 23 rank steps: words 0..6 take two inner hashes each; with the 8 steps above, every
      // bit of the message's final rotation is used.
      {{128, 256, 2944, 128}, {{0, 0}}},
      // 18 slices per block, not a multiple of the stages: a kernel block that walks both
      // blocks (one multiprocessor) refills stages across the block boundary.
      {{256, 256, 1152, 128}, {{0, 0}, {1, 0}}},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE("m " + std::to_string(c.shape.m) + " k " + std::to_string(c.shape.k));
    const GemmProblem problem(c.shape);
    const std::uint64_t blocks = problem.blocks();
    // places is indexed by block number below, so its length has to match first.
    ASSERT_EQ(blocks, c.places.size());
    // The capacity is exactly one record per tile, so no hit is dropped and the records can be
    // checked for completeness.
    const GemmRun run = problem.run(0, blocks, all_ones(), std::uint32_t(256 * blocks));
    ASSERT_EQ(run.result, tg::tcg_ok) << tg::error_text();
    ASSERT_EQ(run.counter, 256 * blocks);

    std::set<std::uint32_t> work;
    // One bit per product cell of a block: 256 tiles of 2 x 64 cells make 32768, which is 128 x
    // 256.
    std::vector<std::bitset<128 * 256>> covered(blocks);
    for (const tvx_trigger& record : run.records) {
      SCOPED_TRACE(where(record));
      const std::uint32_t b = record.work_index >> 8, t = record.work_index & 255;
      ASSERT_LT(b, blocks);
      // Distinct indices in valid blocks, together with the full count above, mean that each tile
      // was reported exactly once.
      ASSERT_TRUE(work.insert(record.work_index).second);
      const Origin origin = tile_origin(c.places[b], t);
      EXPECT_EQ(record.row_origin, origin.row);
      EXPECT_EQ(record.col_origin, origin.col);
      EXPECT_EQ(record.size, 160u);
      EXPECT_EQ(record.version, 1u);
      EXPECT_EQ(record.job_tag, 7u);
      EXPECT_EQ(record.config_id, 9u);
      EXPECT_EQ(record.one, 1u);
      // The division drops an incomplete step: k = 640 at r = 256 gives 2.
      EXPECT_EQ(record.rank_steps, c.shape.k / c.shape.r);
      EXPECT_EQ(record.tile_rows, 2u);
      EXPECT_EQ(record.tile_cols, 64u);
      EXPECT_EQ(record.reserved0, 0u);
      EXPECT_TRUE(std::all_of(std::begin(record.reserved1), std::end(record.reserved1),
                              [](auto x) { return x == 0; }));

      const TileMessage msg = problem.reference_msg(record.row_origin, record.col_origin);
      ASSERT_TRUE(std::equal(msg.begin(), msg.end(), record.msg));
      const b3::Bytes32 value = jackpot_value(msg, problem.jackpot_key());
      ASSERT_EQ(std::memcmp(record.jackpot, value.data(), 32), 0);
      // Each block has 256 values of 32 bytes, hence 8192. Indexing by b works because this launch
      // starts at block 0.
      ASSERT_EQ(std::memcmp(run.jackpots.data() + 8192 * b + 32 * t, value.data(), 32), 0);

      // Origins are relative to the whole product, so the remainders bring them back into the
      // block. The two rows and 64 columns are the ones reference_msg uses.
      for (const std::uint32_t row : {origin.row % 128, origin.row % 128 + 8}) {
        for (std::uint32_t i = 0; i < 64; ++i) {
          const std::uint32_t col = origin.col % 256 + 8 * (i / 2) + i % 2;
          EXPECT_FALSE(covered[b][256 * row + col]) << "row " << row << " col " << col;
          covered[b][256 * row + col] = true;
        }
      }
    }
    for (const auto& block : covered) EXPECT_TRUE(block.all());
  }
}

// The expected origin is given as literals, so this holds tile numbering in place independently of
// tile_origin.
TEST_F(TcgTiles, TileThirtySevenOfBlockZeroHasRowsSeventeenAndTwentyFive) {
  const GemmProblem problem({128, 256, 128, 128});
  const GemmRun run = problem.run(0, 1, all_ones(), 256);
  ASSERT_EQ(run.result, tg::tcg_ok) << tg::error_text();
  // Looked up by work index, since the order of records in the area is not assumed.
  const auto record = std::find_if(run.records.begin(), run.records.end(),
                                   [](const tvx_trigger& x) { return x.work_index == 37; });
  ASSERT_NE(record, run.records.end());
  EXPECT_EQ(record->row_origin, 17u);
  EXPECT_EQ(record->col_origin, 2u);
  const TileMessage msg = problem.reference_msg(17, 2);
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), record->msg));
}

// Work indices keep the block's number in the whole problem, while the jackpot output starts at
// the launch's first block. Block 2 is therefore at offset 0 in part and at 2 * 8192 in whole.
TEST_F(TcgTiles, ALaunchComputesExactlyItsRangeOfBlocks) {
  const GemmProblem problem({256, 512, 256, 128});
  const GemmRun whole = problem.run(0, 4, all_ones(), 1024);
  ASSERT_EQ(whole.result, tg::tcg_ok) << tg::error_text();
  const GemmRun part = problem.run(2, 2, all_ones(), 1024);
  ASSERT_EQ(part.result, tg::tcg_ok) << tg::error_text();
  ASSERT_EQ(part.counter, 512u);
  for (const tvx_trigger& record : part.records) {
    const std::uint32_t b = record.work_index >> 8;
    EXPECT_TRUE(b == 2 || b == 3) << where(record);
  }
  // The per-tile output counts blocks from the launch's first.
  EXPECT_TRUE(
      std::equal(part.jackpots.begin(), part.jackpots.end(), whole.jackpots.begin() + 2 * 8192));
}

TEST_F(TcgTiles, OnlyTilesAtMostTheTargetHit) {
  const GemmProblem problem({256, 512, 256, 128}, 3, 3);
  b3::Bytes32 target{};
  // Byte 31 is the most significant, so a hit needs a top byte below 0x20, which is 32 of 256
  // values, or a value exactly equal to the target.
  target[31] = 0x20;  // about one tile in eight
  const GemmRun run = problem.run(0, 4, target, 1024);
  ASSERT_EQ(run.result, tg::tcg_ok) << tg::error_text();
  std::set<std::uint32_t> expected;
  // The launch starts at block 0, so the position i in the jackpot output is also the tile's work
  // index.
  for (std::uint32_t i = 0; i < 1024; ++i) {
    const std::uint8_t* value = run.jackpots.data() + 32 * i;
    // Reversed iterators compare from byte 31 down to byte 0, as for a little-endian number. The
    // comparison is strictly less, so equality is tested separately.
    if (std::lexicographical_compare(std::reverse_iterator(value + 32),
                                     std::reverse_iterator(value), target.rbegin(),
                                     target.rend()) ||
        std::equal(value, value + 32, target.begin())) {
      expected.insert(i);
    }
  }
  // Both bounds are needed: a target that every tile or no tile meets would not show that the
  // comparison works.
  ASSERT_GT(expected.size(), 0u);
  ASSERT_LT(expected.size(), 1024u);
  // The counter exposes a tile counted twice, which the set of hits below would hide.
  EXPECT_EQ(run.counter, expected.size());
  std::set<std::uint32_t> hits;
  for (const tvx_trigger& record : run.records) hits.insert(record.work_index);
  EXPECT_EQ(hits, expected);
}

TEST_F(TcgTiles, AFullTriggerAreaCountsEveryHitAndWritesOnlyItsCapacity) {
  const GemmProblem problem({256, 512, 128, 128});
  const GemmRun run = problem.run(0, 4, all_ones(), 8, false);
  ASSERT_EQ(run.result, tg::tcg_ok) << tg::error_text();
  EXPECT_EQ(run.counter, 1024u);
  std::set<std::uint32_t> work;
  for (const tvx_trigger& record : run.records) {
    EXPECT_EQ(record.size, 160u);
    work.insert(record.work_index);
  }
  // Which eight of the 1024 hits get a record is left open; they only have to be different tiles.
  EXPECT_EQ(work.size(), 8u);
  // The area holds 16 records here, so this walks the eight behind the capacity and expects all
  // 160 bytes of each to keep the fill from run_from.
  for (std::size_t i = 8; i < run.area.size(); ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&run.area[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + 160, [](std::uint8_t x) { return x == 0xEE; })) << i;
  }
}

}  // namespace
}  // namespace tvx::pack_test
