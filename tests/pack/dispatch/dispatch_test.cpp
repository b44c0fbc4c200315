// Which tile kernel a submit runs and how it cuts its items into launches, seen on the CPU
// device inside the pack: the slab that only one kernel reads, the error texts of the
// launchers that were tried, and the hits each launch counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jackpot.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/tc_fused_kernels.h"
#include "pack/session/session_registry.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/tc_mode.h"

namespace tvx::pack_test {
namespace {

// 2 x 4 tiles over 8 row origins and 4 column origins, every tile a hit.
const ConfigSpec spec{.k = 64, .noise_rank = 32, .m = 16, .n = 16, .target = every_tile_hits};

class Dispatch : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    ASSERT_TRUE(mining.configured());
    ASSERT_EQ(mining.install(matrices), TVX_OK);
    ASSERT_TRUE(state().slab.valid);
  }

  pack::Session& state() { return *pack::find_session(mining.handle()); }

  // A slab whose A is all zero: tiles read from it have all-zero accumulators.
  void zero_slab_a() {
    write_device(state().slab.a.get(), std::vector<std::int8_t>(state().slab.a.size(), 0));
  }

  // Tiles 0 .. 3 (row origins 0 .. 3 of column origin 0) as the core computes them, or as
  // they come out of a slab whose A is zero.
  std::vector<tvx_trigger> expected(bool from_zero_slab) const {
    std::vector<tvx_trigger> records;
    for (std::uint32_t g = 0; g < 4; ++g) {
      CoreTile result;
      if (from_zero_slab) {
        result.jackpot = jackpot_value(TileMessage{}, matrices.a_key);
      } else {
        result = core_tile(matrices, mining.row_offsets(), mining.col_offsets(), g, 0);
      }
      records.push_back(expected_trigger(mining.config(), 0, g, 0, g, result));
    }
    return records;
  }

  void expect_records(const std::vector<tvx_trigger>& want) {
    const std::vector<tvx_trigger> got = mining.pop_all();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_trigger(got[i], want[i]));
  }

  // The hit count of the last job's set once its stream has finished (before a poll resets
  // it).
  std::uint32_t hits_of_last_job() {
    const std::uint32_t set = mining.last_set();
    EXPECT_EQ(state().sets[set].wait(), gpu::success);
    return read_device<std::uint32_t>(state().sets[set].trigger_count.get(), 1)[0];
  }

  MiningSession mining{linked_pack(), spec};
  MinedMatrices matrices = caller_matrices(spec, 11);
};

TEST_F(Dispatch, OnlyTheTensorCoreModeWithABuiltSlabReadsTheSlab) {
  zero_slab_a();
  struct Case {
    const char* mode;
    bool from_slab;
  };
  for (const Case c : {Case{nullptr, true}, Case{"mma", true}, Case{"", true},
                       Case{"dp4a", false}}) {
    SCOPED_TRACE(c.mode ? c.mode : "unset");
    const ScopedTcMode mode(c.mode);
    ASSERT_EQ(mining.submit(0, 4), TVX_OK);
    mining.poll();
    expect_records(expected(c.from_slab));
  }
}

TEST_F(Dispatch, WithoutAValidSlabTheTilesAreMadeOnTheFly) {
  zero_slab_a();
  // New B: the slab is stale until new seeds rebuild it.
  ASSERT_EQ(linked_pack().set_b(mining.handle(), matrices.bt.data(), spec.n, spec.k), TVX_OK);
  ASSERT_FALSE(state().slab.valid);
  ASSERT_EQ(mining.submit(0, 4), TVX_OK);
  mining.poll();
  expect_records(expected(false));
}

TEST_F(Dispatch, AShapeTooWideForTheTensorCoresRunsTheFusedKernel) {
  // 1 x 136 tiles need 17 column blocks of 8.
  const ConfigSpec wide{.k = 32, .noise_rank = 32, .m = 2, .n = 137, .tile_rows = 1,
                        .tile_cols = 136, .rows = consecutive(1), .cols = {0, 135, 0, 0, 0, 0},
                        .target = every_tile_hits};
  const MiningSession s(linked_pack(), wide);
  ASSERT_TRUE(s.configured());
  ASSERT_EQ(s.install(caller_matrices(wide, 2)), TVX_OK);
  const std::string tc_text = tc_fused_kernels::error_text();
  // A failed first launch shows which launcher made it.
  tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_failure);
  EXPECT_EQ(s.submit(0, 2), TVX_E_GPU);
  tvx_sim_reset();
  EXPECT_EQ(std::string(fused_kernels::error_text()).rfind("launch: ", 0), 0u);
  EXPECT_EQ(tc_fused_kernels::error_text(), tc_text);
}

TEST_F(Dispatch, TheFirstKernelTriedDependsOnTheMode) {
  zero_slab_a();
  {
    // dp4a: k_fused is the only kernel, and its failure ends the batch.
    const ScopedTcMode mode("dp4a");
    const std::string tc_text = tc_fused_kernels::error_text();
    tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_failure);
    EXPECT_EQ(mining.submit(0, 4), TVX_E_GPU);
    tvx_sim_reset();
    EXPECT_EQ(std::string(fused_kernels::error_text()).rfind("launch: ", 0), 0u);
    EXPECT_EQ(tc_fused_kernels::error_text(), tc_text);
    EXPECT_EQ(mining.poll().batches_done, 0u);
    EXPECT_TRUE(mining.pop_all().empty());
  }
  // Tensor cores: the slab kernel's failed launch hands over to the on-the-fly instance.
  const std::string fused_text = fused_kernels::error_text();
  tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_failure);
  EXPECT_EQ(mining.submit(0, 4), TVX_OK);
  tvx_sim_reset();
  EXPECT_EQ(std::string(tc_fused_kernels::error_text()).rfind("launch: ", 0), 0u);
  EXPECT_EQ(fused_kernels::error_text(), fused_text);
  mining.poll();
  expect_records(expected(false));
}

TEST_F(Dispatch, EveryHitIsCountedPastTheCapacity) {
  ASSERT_EQ(mining.submit(0, 20), TVX_OK);
  EXPECT_EQ(hits_of_last_job(), 20u);
  mining.poll();
  EXPECT_EQ(mining.pop_all().size(), 8u);
}

// 65,540 items of 2-row tiles; groups of 8 follow the 8 row origins of a column origin. The
// first launch's items are what its upload leaves in the set's item buffer when the launch
// itself is refused (so no tile runs).
TEST_F(Dispatch, ALaunchHoldsAtMost65536ItemsAndNeverSplitsAGroup) {
  const ScopedTcMode mode("dp4a");
  struct Case {
    std::uint32_t first;
    std::size_t first_launch;
  };
  // From tile 0 the groups end at every multiple of 8; from tile 4 the first group has 4
  // items and item 65,536 is the fifth of a group, so the launch ends 4 items earlier.
  for (const Case c : {Case{0, 65536}, Case{4, 65532}}) {
    SCOPED_TRACE(c.first);
    const std::vector<std::uint8_t> untouched(state().sets[0].tile_items.size(), 0xEE);
    for (const pack::BufferSet& set : state().sets) write_device(set.tile_items.get(), untouched);
    tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_failure);
    EXPECT_EQ(mining.submit(c.first, 65540), TVX_E_GPU);
    tvx_sim_reset();
    const pack::BufferSet& set = state().sets[mining.last_set()];
    ASSERT_EQ(gpu::stream_synchronize(set.stream), gpu::success);
    const auto items = read_device<tvx_tile_item>(set.tile_items.get(), 65536);
    for (std::size_t j = 0; j < c.first_launch; ++j) {
      ASSERT_EQ(items[j].work_index, c.first + j) << j;
      // A group starts the list and each column origin.
      ASSERT_EQ(tile::continues_previous(items[j]), j != 0 && (c.first + j) % 8 != 0) << j;
    }
    for (std::size_t j = c.first_launch; j < items.size(); ++j) {
      ASSERT_EQ(items[j].work_index, 0xEEEEEEEEu) << j;
    }
  }
}

}  // namespace
}  // namespace tvx::pack_test
