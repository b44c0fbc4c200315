// The session benchmarks: what they run on buffer set 0, what they write, and their refusals.

#include <gtest/gtest.h>

#include <vector>

#include "core/noise.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"
#include "support/tc_mode.h"

namespace tvx::pack_test {
namespace {

constexpr std::uint64_t unwritten = 0xDEADBEEFull;

class SessionBench : public PackDeviceTest {
 protected:
  void install() {
    ASSERT_EQ(session_.configure(spec_), TVX_OK);
    ASSERT_EQ(linked_pack().set_matrices(session_.handle(), a_.data(), b_.data(), spec_.m,
                                         spec_.n, spec_.k, a_key_.data(), bt_key_.data()),
              TVX_OK);
  }

  tvx_status legacy(std::int32_t repeats) {
    ns_ = count_ = unwritten;
    return linked_pack().bench_tiles_legacy(session_.handle(), repeats, &ns_, &count_);
  }

  pack::Session& session() { return *pack::find_session(session_.handle()); }

  ConfigSpec spec_;  // 16 x 16, k 64, r 32, 2 x 4 tiles at rows {0, 8}, columns 0..3
  std::vector<std::int8_t> a_ = matrix_bytes(std::size_t(spec_.m) * spec_.k, 31);
  std::vector<std::int8_t> b_ = matrix_bytes(std::size_t(spec_.n) * spec_.k, 32);
  b3::Bytes32 a_key_ = test_key(31), bt_key_ = test_key(32);
  TestSession session_{linked_pack()};
  std::uint64_t ns_ = unwritten, count_ = unwritten;
};

TEST_F(SessionBench, LegacyBenchBuildsTheOriginTilesStripsAndTimesThem) {
  install();
  ASSERT_EQ(legacy(3), TVX_OK);
  EXPECT_EQ(count_, 3u);
  EXPECT_NE(ns_, unwritten);
  // The strips left on set 0 are the noisy rows {0, 8} of A and 0..3 of B^T.
  const std::vector<std::int8_t> noisy_a =
      reference_noisy(a_, spec_.m, spec_.k, spec_.noise_rank, a_key_, kANoiseLabel);
  const std::vector<std::int8_t> noisy_b =
      reference_noisy(b_, spec_.n, spec_.k, spec_.noise_rank, bt_key_, kBtNoiseLabel);
  const pack::BufferSet& set = session().sets[0];
  const auto strip_a = read_device<std::int8_t>(set.strip_a.get(), 2 * spec_.k);
  const auto strip_b = read_device<std::int8_t>(set.strip_b.get(), 4 * spec_.k);
  EXPECT_TRUE(std::equal(strip_a.begin(), strip_a.begin() + spec_.k, noisy_a.begin()));
  EXPECT_TRUE(std::equal(strip_a.begin() + spec_.k, strip_a.end(), noisy_a.begin() + 8 * spec_.k));
  EXPECT_TRUE(std::equal(strip_b.begin(), strip_b.end(), noisy_b.begin()));
}

TEST_F(SessionBench, LegacyBenchRefusals) {
  EXPECT_EQ(linked_pack().bench_tiles_legacy(0, 1, &ns_, &count_), TVX_E_INVALID);
  EXPECT_EQ(legacy(1), TVX_E_STATE);  // not configured
  ASSERT_EQ(session_.configure(spec_), TVX_OK);
  EXPECT_EQ(legacy(1), TVX_E_STATE);  // no caller matrices
  install();
  EXPECT_EQ(legacy(0), TVX_E_INVALID);
  EXPECT_EQ(legacy(-1), TVX_E_INVALID);
  EXPECT_EQ(linked_pack().bench_tiles_legacy(session_.handle(), 1, nullptr, &count_),
            TVX_E_INVALID);
  EXPECT_EQ(linked_pack().bench_tiles_legacy(session_.handle(), 1, &ns_, nullptr), TVX_E_INVALID);
  EXPECT_EQ(ns_, unwritten);
  EXPECT_EQ(count_, unwritten);
}

TEST_F(SessionBench, LegacyBenchFailuresWriteNothing) {
  install();
  struct Case {
    const char* what;
    tvx_sim_op op;
    unsigned n;
  } cases[] = {
      {"selecting the device", TVX_SIM_OP_SET_DEVICE, 1},
      {"waiting for set 0", TVX_SIM_OP_STREAM_SYNC, 1},
      {"uploading the offsets", TVX_SIM_OP_COPY, 1},
      {"the second repeat's k_tile", TVX_SIM_OP_LAUNCH, 10},
      {"waiting for the timer", TVX_SIM_OP_EVENT_SYNC, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tvx_sim_fail_nth(c.op, c.n, gpu::error_launch_failure), 0);
    EXPECT_EQ(legacy(2), TVX_E_GPU) << c.what;
    EXPECT_EQ(ns_, unwritten) << c.what;
    EXPECT_EQ(count_, unwritten) << c.what;
    tvx_sim_reset();
  }
  EXPECT_EQ(legacy(2), TVX_OK);
}

// Through the function table as a miner would see the hits: the bench leaves them in set 0's
// trigger area, where the next poll collects them.
class SessionBenchTiles : public PackDeviceTest {};

TEST_F(SessionBenchTiles, TimesTheNumberedTilesOfTheInstalledMatrices) {
  ConfigSpec spec;
  spec.target = every_tile_hits;
  for (const char* mode : {"mma", "dp4a"}) {
    const ScopedTcMode tc_mode(mode);
    MiningSession mining(linked_pack(), spec);
    ASSERT_TRUE(mining.configured());
    const MinedMatrices matrices = caller_matrices(spec, 41);
    ASSERT_EQ(mining.install(matrices), TVX_OK);
    std::uint64_t ns = unwritten, tiles = unwritten;
    ASSERT_EQ(linked_pack().bench_tiles(mining.handle(), 20, &ns, &tiles), TVX_OK) << mode;
    EXPECT_EQ(tiles, 20u);
    EXPECT_NE(ns, unwritten);
    const pack::Session& s = *pack::find_session(mining.handle());
    const std::size_t R = s.rows.origins.size(), C = s.columns.origins.size();
    const std::vector<tvx_trigger> popped = mining.pop_all();
    ASSERT_EQ(popped.size(), 0u);  // nothing was polled yet
    mining.poll();
    const std::vector<tvx_trigger> records = mining.pop_all();
    ASSERT_EQ(records.size(), 8u) << mode;  // 20 hits, capacity 8
    for (const tvx_trigger& record : records) {
      const std::uint32_t t = record.work_index;
      ASSERT_LT(t, 20u);
      const std::uint32_t row = s.rows.origins[t % R], col = s.columns.origins[(t / R) % C];
      const CoreTile tile =
          core_tile(matrices, mining.row_offsets(), mining.col_offsets(), row, col);
      EXPECT_TRUE(same_trigger(record, expected_trigger(mining.config(), 0, row, col, t, tile)))
          << mode << " tile " << t;
    }
  }
}

TEST_F(SessionBench, TileBenchRefusalsAndFailures) {
  const auto bench = [&](std::uint32_t tiles) {
    ns_ = count_ = unwritten;
    return linked_pack().bench_tiles(session_.handle(), tiles, &ns_, &count_);
  };
  EXPECT_EQ(linked_pack().bench_tiles(0, 1, &ns_, &count_), TVX_E_INVALID);
  EXPECT_EQ(bench(1), TVX_E_STATE);  // not configured
  ASSERT_EQ(session_.configure(spec_), TVX_OK);
  EXPECT_EQ(bench(1), TVX_E_STATE);  // configured, but without caller matrices
  install();
  EXPECT_EQ(bench(0), TVX_E_INVALID);
  EXPECT_EQ(linked_pack().bench_tiles(session_.handle(), 1, nullptr, &count_), TVX_E_INVALID);

  const ScopedTcMode tc_mode("dp4a");  // k_fused alone: its launch is the first
  struct Case {
    const char* what;
    tvx_sim_op op;
    unsigned n;
    tvx_status status;
  } cases[] = {
      {"the item buffer", TVX_SIM_OP_MALLOC, 1, TVX_E_NOMEM},
      {"uploading the items", TVX_SIM_OP_COPY, 1, TVX_E_GPU},
      {"resetting the trigger count", TVX_SIM_OP_MEMSET, 1, TVX_E_GPU},
      {"the launch", TVX_SIM_OP_LAUNCH, 1, TVX_E_GPU},
      {"waiting for the timer", TVX_SIM_OP_EVENT_SYNC, 1, TVX_E_GPU},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tvx_sim_fail_nth(c.op, c.n, gpu::error_launch_failure), 0);
    EXPECT_EQ(bench(4), c.status) << c.what;
    EXPECT_EQ(ns_, unwritten) << c.what;
    EXPECT_EQ(count_, unwritten) << c.what;
    tvx_sim_reset();
  }
  EXPECT_EQ(bench(4), TVX_OK);
  EXPECT_EQ(count_, 4u);
}

}  // namespace
}  // namespace tvx::pack_test
