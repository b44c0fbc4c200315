// The trigger test and the trigger area, the same on every tile kernel: equality is a hit, the
// counter counts every hit, records stop at the capacity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/pack_device_test.h"
#include "tile_problem.h"

namespace tvx::pack_test {
namespace {

constexpr Path all_paths[] = {Path::kTile, Path::kFused, Path::kTcFused, Path::kTcFusedSlab};

class TriggerRecords : public PackDeviceTest {};

bool untouched(const tvx_trigger& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::all_of(bytes, bytes + sizeof record, [](unsigned char b) { return b == 0xEE; });
}

TEST_F(TriggerRecords, EveryHitCountsAndRecordsStopAtTheCapacity) {
  TileProblem p = make_problem(2, 16, 64, 32, Data::kRandom, 1, 20, 90);
  std::fill(std::begin(p.target), std::end(p.target), 0xFFFFFFFFu);
  std::vector<tvx_trigger> expected;
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    expected.push_back(reference_trigger(p, i, reference_tile(p, i)));
  }
  for (const Path path : all_paths) {
    for (const bool mapped : {false, true}) {
      // Mining passes no per-item outputs; the records do not depend on them.
      const KernelRun run =
          run_path(p, path, {.capacity = 8, .outputs = false, .mapped_area = mapped});
      const std::string what = path_name(path) + (mapped ? " into mapped memory" : "");
      ASSERT_EQ(run.status, TVX_OK) << what;
      EXPECT_EQ(run.counter, 20u) << what;
      std::vector<std::uint32_t> recorded;
      for (std::size_t s = 0; s < 8; ++s) {
        const tvx_trigger& record = run.area[s];
        ASSERT_LT(record.work_index - 500, 20u) << what << " slot " << s;
        EXPECT_EQ(std::memcmp(&record, &expected[record.work_index - 500], sizeof record), 0)
            << what << " slot " << s;
        recorded.push_back(record.work_index);
      }
      std::sort(recorded.begin(), recorded.end());
      EXPECT_EQ(std::unique(recorded.begin(), recorded.end()), recorded.end()) << what;
      for (std::size_t s = 8; s < run.area.size(); ++s) {
        EXPECT_TRUE(untouched(run.area[s])) << what << " slot " << s;
      }
    }
  }
}

// A jackpot value equal to the target hits; one more in the least significant word does not.
TEST_F(TriggerRecords, AValueEqualToTheTargetHits) {
  TileProblem p = make_problem(4, 8, 96, 32, Data::kRandom, 1, 1, 91);
  const TileResult tile = reference_tile(p, 0);
  std::memcpy(p.target, tile.jackpot.data(), 32);
  ASSERT_NE(p.target[0], 0u);
  for (const Path path : all_paths) {
    const KernelRun equal = run_path(p, path);
    ASSERT_EQ(equal.status, TVX_OK) << path_name(path);
    EXPECT_TRUE(equal.tiles[0].hit) << path_name(path);
    EXPECT_EQ(equal.counter, 1u) << path_name(path);
    TileProblem below = p;
    --below.target[0];
    const KernelRun above = run_path(below, path);
    ASSERT_EQ(above.status, TVX_OK) << path_name(path);
    EXPECT_FALSE(above.tiles[0].hit) << path_name(path);
    EXPECT_EQ(above.counter, 0u) << path_name(path);
    EXPECT_TRUE(untouched(above.area[0])) << path_name(path);
  }
}

// With r > k no rank step runs: msg stays zero and the value is the keyed hash of 64 zero bytes;
// the record still names floor(k / r) = 0 steps.
TEST_F(TriggerRecords, NoRankStepLeavesTheMessageZero) {
  TileProblem p = make_problem(2, 16, 31, 32, Data::kRandom, 1, 2, 92);
  std::fill(std::begin(p.target), std::end(p.target), 0xFFFFFFFFu);
  for (const Path path : all_paths) {
    const KernelRun run = run_path(p, path);
    ASSERT_EQ(run.status, TVX_OK) << path_name(path);
    EXPECT_EQ(run.tiles[0].msg, TileMessage{}) << path_name(path);
    EXPECT_EQ(run.tiles[0].jackpot, b3::keyed_hash(p.a_keys[0], std::array<std::uint8_t, 64>{}))
        << path_name(path);
    EXPECT_EQ(run.area[0].rank_steps, 0u) << path_name(path);
  }
}

}  // namespace
}  // namespace tvx::pack_test
