// Sessions on one device mining on the GEMM path at the same time, each from caller matrices
// of its own: their launches run side by side on their own streams, and each session's records
// must be tiles of its own matrices.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/dispatch/gemm_path.h"
#include "pack/session/session_registry.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

// Columns 8i and 8i + 1 for i < 32.
constexpr Descriptor gemm_cols = {0, 1, 3, 31, 0, 0};

// One block of eight slices: a launch keeps fetching operands while the other session's
// launches start.
ConfigSpec gemm_spec(std::uint32_t config_id) {
  return ConfigSpec{.config_id = config_id,
                    .k = 512,
                    .noise_rank = 128,
                    .m = 128,
                    .n = 256,
                    .tile_rows = 2,
                    .tile_cols = 64,
                    .rows = rows_0_8,
                    .cols = gemm_cols,
                    .target = every_tile_hits};
}

struct Miner {
  explicit Miner(std::uint32_t index)
      : spec(gemm_spec(index + 1)), matrices(caller_matrices(spec, 10 * index + 3)),
        mining(linked_pack(), spec), job_tag(20 + index) {}

  const ConfigSpec spec;
  const MinedMatrices matrices;
  MiningSession mining;
  const std::uint32_t job_tag;
};

class GemmSessions : public PackDeviceTest {};

TEST_F(GemmSessions, MiningAtOnceEachMinesItsOwnMatrices) {
  constexpr int sessions = 2, jobs = 2;  // a job on each buffer set of each session
  std::vector<std::unique_ptr<Miner>> miners;
  for (std::uint32_t i = 0; i < sessions; ++i) {
    miners.push_back(std::make_unique<Miner>(i));
    Miner& miner = *miners.back();
    ASSERT_TRUE(miner.mining.configured());
    ASSERT_EQ(miner.mining.install(miner.matrices), TVX_OK);
    ASSERT_TRUE(pack::gemm_path_allowed(*pack::find_session(miner.mining.handle())));
  }
  ASSERT_NE(miners[0]->matrices.a, miners[1]->matrices.a);
  ASSERT_NE(miners[0]->matrices.bt, miners[1]->matrices.bt);

  // Interleaved, so each launch's maps are set up while the other session's kernels run.
  for (int job = 0; job < jobs; ++job) {
    for (const auto& miner : miners) {
      ASSERT_EQ(miner->mining.submit(0, 256, 0, miner->job_tag), TVX_OK);
    }
  }
  for (const auto& miner : miners) {
    const MiningSession& mining = miner->mining;
    SCOPED_TRACE("session " + std::to_string(mining.handle()));
    EXPECT_EQ(mining.poll().items_done, std::uint64_t(jobs) * 256);
    const std::vector<tvx_trigger> records = mining.pop_all();
    ASSERT_EQ(records.size(), std::size_t(jobs) * 8);
    for (const tvx_trigger& record : records) {
      const CoreTile tile = core_tile(miner->matrices, mining.row_offsets(), mining.col_offsets(),
                                      record.row_origin, record.col_origin);
      EXPECT_TRUE(same_trigger(record, expected_trigger(mining.config(), miner->job_tag,
                                                        record.row_origin, record.col_origin,
                                                        record.work_index, tile)));
    }
  }
}

}  // namespace
}  // namespace tvx::pack_test
