// Every tile kernel against the shared algorithms the verifier uses: noisy strips, msg, jackpot
// value, hit flag and trigger records, item by item.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/pack_device_test.h"
#include "tile_problem.h"

namespace tvx::pack_test {
namespace {

constexpr Path all_paths[] = {Path::kTile, Path::kFused, Path::kTcFused, Path::kTcFusedSlab};

class TilePaths : public PackDeviceTest {};

// The run gave the reference's results for every item, and exactly one record per hit.
void expect_reference(const TileProblem& p, const KernelRun& run, const std::string& what) {
  ASSERT_EQ(run.status, TVX_OK) << what;
  ASSERT_EQ(run.tiles.size(), p.items.size()) << what;
  std::vector<tvx_trigger> expected_records;
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    TileResult expected = reference_tile(p, i);
    if (expected.hit) expected_records.push_back(reference_trigger(p, i, expected));
    if (run.tiles[i].noisy_a.empty()) expected.noisy_a.clear(), expected.noisy_bt.clear();
    EXPECT_EQ(run.tiles[i].noisy_a, expected.noisy_a) << what << " item " << i;
    EXPECT_EQ(run.tiles[i].noisy_bt, expected.noisy_bt) << what << " item " << i;
    EXPECT_EQ(run.tiles[i].msg, expected.msg) << what << " item " << i;
    EXPECT_EQ(run.tiles[i].jackpot, expected.jackpot) << what << " item " << i;
    EXPECT_EQ(run.tiles[i].hit, expected.hit) << what << " item " << i;
  }
  ASSERT_EQ(run.counter, expected_records.size()) << what;
  std::vector<tvx_trigger> records(run.area.begin(), run.area.begin() + run.counter);
  std::sort(records.begin(), records.end(),
            [](const tvx_trigger& x, const tvx_trigger& y) { return x.work_index < y.work_index; });
  for (std::size_t h = 0; h < records.size(); ++h) {
    EXPECT_EQ(std::memcmp(&records[h], &expected_records[h], sizeof(tvx_trigger)), 0)
        << what << " record of work index " << expected_records[h].work_index;
  }
}

struct Shape {
  const char* name;
  std::uint32_t tile_rows, tile_cols, k, r;
};

// Uneven offsets throughout (make_problem); every shape on every path, grids of one block (each
// block walks many items) and of as many blocks as the device holds.
TEST_F(TilePaths, EveryPathGivesTheVerifiersTiles) {
  const Shape shapes[] = {
      {"2x16", 2, 16, 96, 32},
      {"16x16, every thread owns an accumulator", 16, 16, 64, 32},
      {"3x5, k not a multiple of r", 3, 5, 100, 32},
      {"r > k", 4, 8, 20, 32},
      {"more rank steps than msg words", 2, 8, 18 * 32, 32},
      {"1x1", 1, 1, 64, 32},
      {"17x15, padded on both sides", 17, 15, 70, 32},
      {"2x128, sixteen warp tiles", 2, 128, 64, 32},
      {"32x8, two row blocks", 32, 8, 130, 64},
      {"8x32, rank 128", 8, 32, 300, 128},
      {"4x4, rank 96: steps of uneven pieces", 4, 4, 200, 96},
  };
  std::uint32_t seed = 1;
  for (const Shape& s : shapes) {
    const TileProblem p = make_problem(s.tile_rows, s.tile_cols, s.k, s.r, Data::kRandom, 1, 5,
                                       seed++);
    for (const Path path : all_paths) {
      for (const std::uint32_t max_grid : {0u, 1u}) {
        expect_reference(p, run_path(p, path, {.max_grid = max_grid}),
                         std::string(s.name) + " on " + path_name(path) + " grid cap " +
                             std::to_string(max_grid));
      }
    }
  }
}

TEST_F(TilePaths, ExtremeAndSaturatingBytes) {
  for (const Data data : {Data::kExtremes, Data::kSaturating}) {
    for (const Shape& s : {Shape{"2x16", 2, 16, 64, 32}, Shape{"16x16", 16, 16, 96, 32}}) {
      const TileProblem p = make_problem(s.tile_rows, s.tile_cols, s.k, s.r, data, 1, 3, 40);
      for (const Path path : all_paths) {
        expect_reference(p, run_path(p, path),
                         std::string(s.name) +
                             (data == Data::kExtremes ? " at +-64" : " saturating") + " on " +
                             path_name(path));
      }
    }
  }
}

// Items of different key slots in one launch: each takes its own keys, and its A key is the
// jackpot key. The slab holds one pair of keys, so its path is not among these.
TEST_F(TilePaths, EachItemUsesTheKeysOfItsSlot) {
  TileProblem p = make_problem(4, 16, 64, 32, Data::kRandom, 3, 7, 50);
  // Bit 31 is the group flag, never part of the slot.
  p.items[4].key_slot |= tile::continues_group;
  for (const Path path : {Path::kTile, Path::kFused, Path::kTcFused}) {
    expect_reference(p, run_path(p, path), path_name(path));
  }
}

TEST_F(TilePaths, RankNotAMultipleOf32RunsOnlyOnTheDotProductKernels) {
  // r = 48: rows of factors straddle the stream's 32-byte blocks.
  const TileProblem p = make_problem(3, 6, 150, 48, Data::kRandom, 2, 4, 60);
  for (const Path path : {Path::kTile, Path::kFused}) {
    expect_reference(p, run_path(p, path), path_name(path));
  }
  for (const Path path : {Path::kTcFused, Path::kTcFusedSlab}) {
    EXPECT_EQ(run_path(p, path).status, TVX_E_UNSUPPORTED) << path_name(path);
  }
}

// Two-row tiles: items flagged as continuing their run share B^T rows and keys and run as
// groups of up to 8; the results are those of single runs.
TEST_F(TilePaths, GroupsOfTwoRowTilesEqualSingleRuns) {
  TileProblem p = make_problem(2, 24, 96, 32, Data::kRandom, 2, 0, 70);
  std::uint32_t work = 0;
  const auto add_run = [&](std::uint32_t length, std::uint32_t bt_row_base, std::uint32_t slot) {
    for (std::uint32_t q = 0; q < length; ++q, ++work) {
      p.items.push_back(tvx_tile_item{work, 7 * work, (5 * work) % 16, bt_row_base, work,
                                      slot | (q == 0 ? 0 : tile::continues_group)});
    }
  };
  add_run(8, 3, 0);   // a full group
  add_run(3, 3, 1);   // same B^T rows, another key slot: a group of its own
  add_run(1, 9, 0);   // alone
  add_run(2, 9, 0);   // the smallest group
  add_run(11, 4, 1);  // longer than a group: 8 together, the rest alone
  // Flagged, but the B^T row base changes every item: no groups form.
  for (std::uint32_t q = 0; q < 5; ++q, ++work) {
    p.items.push_back(tvx_tile_item{work, 7 * work, q, q, work, tile::continues_group});
  }
  TileProblem singles = p;
  for (tvx_tile_item& item : singles.items) item.key_slot &= ~tile::continues_group;
  for (const Path path : {Path::kTcFused, Path::kFused}) {
    for (const std::uint32_t max_grid : {0u, 1u, 3u}) {
      const std::string what = path_name(path) + " grid cap " + std::to_string(max_grid);
      const KernelRun grouped = run_path(p, path, {.max_grid = max_grid});
      expect_reference(p, grouped, what);
      const KernelRun single = run_path(singles, path, {.max_grid = max_grid});
      ASSERT_EQ(grouped.tiles.size(), single.tiles.size());
      for (std::size_t i = 0; i < grouped.tiles.size(); ++i) {
        EXPECT_EQ(grouped.tiles[i], single.tiles[i]) << what << " item " << i;
      }
    }
  }
}

TEST_F(TilePaths, GroupsReadTheSlabToo) {
  TileProblem p = make_problem(2, 40, 64, 32, Data::kRandom, 1, 0, 80);
  for (std::uint32_t w = 0; w < 13; ++w) {
    p.items.push_back(tvx_tile_item{w, w, w % 16, w < 8 ? 2u : 6u, w,
                                    w == 0 || w == 8 ? 0u : tile::continues_group});
  }
  expect_reference(p, run_path(p, Path::kTcFusedSlab), "k_tc_fused<true>");
}

// Consecutive items that share the B^T row base and key slot are staged and multiplied together
// (eight 16-row items, four 17-row ones, 64 two-row ones at most) in units drawn from windows of
// consecutive items: runs shorter and longer than a unit, runs across a window's end, a key
// slot that changes inside a run of one B^T row base.
struct ItemRun {
  std::uint32_t length, bt_row_base, slot;
};

TileProblem problem_of_runs(std::uint32_t tile_rows, std::uint32_t tile_cols, std::uint32_t k,
                            std::uint32_t r, const std::vector<ItemRun>& runs, std::uint32_t seed) {
  TileProblem p = make_problem(tile_rows, tile_cols, k, r, Data::kRandom, 2, 0, seed);
  std::uint32_t work = 0;
  for (const ItemRun& run : runs) {
    for (std::uint32_t q = 0; q < run.length; ++q, ++work) {
      p.items.push_back(tvx_tile_item{work, 3 * work, (7 * work) % 16, run.bt_row_base, work,
                                      run.slot});
    }
  }
  return p;
}

TEST_F(TilePaths, RunsSharingBtRowsGiveTheVerifiersTiles) {
  struct Case {
    const char* name;
    std::uint32_t tile_rows, tile_cols, k, r;
    std::vector<ItemRun> runs;
  };
  const Case cases[] = {
      {"16x16", 16, 16, 96, 32, {{1, 2, 0}, {7, 3, 0}, {8, 3, 1}, {9, 5, 0}, {17, 1, 0}}},
      {"17x15", 17, 15, 70, 32, {{3, 2, 0}, {4, 2, 1}, {5, 9, 0}, {9, 4, 0}}},
      {"2x24", 2, 24, 64, 32, {{63, 2, 0}, {1, 2, 1}, {70, 6, 0}, {2, 1, 0}}},
      {"2x128, sixteen column blocks", 2, 128, 64, 64, {{9, 3, 0}, {20, 3, 0}}},
  };
  std::uint32_t seed = 90;
  for (const Case& c : cases) {
    TileProblem p = problem_of_runs(c.tile_rows, c.tile_cols, c.k, c.r, c.runs, seed++);
    // The slab holds the noisy rows of slot 0's keys only.
    TileProblem one_slot = p;
    for (tvx_tile_item& item : one_slot.items) item.key_slot = 0;
    for (const std::uint32_t max_grid : {0u, 1u, 3u}) {
      const std::string what = std::string(c.name) + " grid cap " + std::to_string(max_grid);
      expect_reference(p, run_path(p, Path::kTcFused, {.max_grid = max_grid}), what);
      expect_reference(one_slot, run_path(one_slot, Path::kTcFusedSlab, {.max_grid = max_grid}),
                       what + " slab");
    }
  }
}

// With less shared memory than a full unit with two stages needs, the kernel takes fewer rows
// per unit, then a single stage: the tiles stay the verifier's.
TEST_F(TilePaths, UnitsFitTheSharedMemoryTheDeviceHas) {
  const TileProblem p = problem_of_runs(16, 16, 1100, 512, {{12, 2, 0}, {5, 7, 1}}, 95);
  TileProblem one_slot = p;
  for (tvx_tile_item& item : one_slot.items) item.key_slot = 0;
  // A stage of m items is (16 m + 16) 512 bytes, on the fly their noise factors as much again,
  // and the kernel's static shared memory takes 1040. With the opt-in at 101376 units have
  // several items and two stages; at 60000 two items from the slab, one on the fly, each with
  // two stages; at 49152 one item, from the slab with two stages, on the fly with one.
  for (const std::uint32_t optin : {101376u, 60000u, 49152u}) {
    ASSERT_EQ(tvx_sim_set_shared_memory_optin(0, optin), 0);
    const std::string what = "opt-in " + std::to_string(optin);
    expect_reference(p, run_path(p, Path::kTcFused), what);
    expect_reference(one_slot, run_path(one_slot, Path::kTcFusedSlab), what + " slab");
  }
}

}  // namespace
}  // namespace tvx::pack_test
