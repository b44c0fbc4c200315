// The GEMM path of session_submit: when it is taken, the blocks it launches and their order,
// its records against the shared core, and its failure text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "pack/session/session_registry.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

// Columns 8i and 8i + 1 for i < 32.
constexpr Descriptor gemm_cols = {0, 1, 3, 31, 0, 0};

// Four blocks: block rows 0, 1 of block columns 0, 1.
const ConfigSpec gemm_spec{.k = 256,
                           .noise_rank = 128,
                           .m = 256,
                           .n = 512,
                           .tile_rows = 2,
                           .tile_cols = 64,
                           .rows = rows_0_8,
                           .cols = gemm_cols,
                           .target = every_tile_hits};

struct Origin {
  std::uint32_t row, col;
  bool operator==(const Origin&) const = default;
};

// Tile g of the GEMM numbering: block g / 256 in super-rows of up to 32 block rows.
Origin gemm_origin(const tvx_session_config& c, std::uint32_t g) {
  const std::uint32_t block = g / 256, j = g % 256;
  const std::uint32_t per_super_row = 32 * (c.n / 256);
  const std::uint32_t base = 32 * (block / per_super_row), x = block % per_super_row;
  const std::uint32_t rows = std::min(c.m / 128 - base, 32u);
  const std::uint32_t rb = base + x % rows, cb = x / rows;
  return {16 * ((j >> 5) + 8 * rb) + ((j >> 2) & 7), 2 * (128 * cb + (j & 3))};
}

// Tile g of the tile kernels' numbering of caller matrices.
Origin caller_origin(const pack::Session& s, std::uint32_t g) {
  const std::size_t rows = s.rows.origins.size();
  const std::size_t t = g % (rows * s.columns.origins.size());
  return {s.rows.origins[t % rows], s.columns.origins[t / rows]};
}

Origin origin_of(const tvx_trigger& record) { return {record.row_origin, record.col_origin}; }

class GemmPath : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    ASSERT_TRUE(mining.configured());
    ASSERT_EQ(mining.install(matrices), TVX_OK);
    ASSERT_TRUE(state().slab.valid);
  }

  pack::Session& state() { return *pack::find_session(mining.handle()); }

  // Hits the last job's set counted, once its stream is done.
  std::uint32_t hits() {
    const pack::BufferSet& set = state().sets[mining.last_set()];
    EXPECT_EQ(gpu::stream_synchronize(set.stream), gpu::success);
    return read_device<std::uint32_t>(set.trigger_count.get(), 1)[0];
  }

  std::string last_error() const {
    char text[256];
    linked_pack().debug(text, sizeof text);
    return text;
  }

  // Each record is the shared core's tile at the origins of its work index in `numbering`.
  template <class Numbering>
  void expect_records(const std::vector<tvx_trigger>& records, Numbering numbering) {
    for (const tvx_trigger& record : records) {
      const Origin origin = numbering(record.work_index);
      ASSERT_EQ(origin_of(record), origin) << "work index " << record.work_index;
      const CoreTile tile =
          core_tile(matrices, mining.row_offsets(), mining.col_offsets(), origin.row, origin.col);
      EXPECT_TRUE(same_trigger(record, expected_trigger(mining.config(), 5, origin.row, origin.col,
                                                        record.work_index, tile)));
    }
  }

  const MinedMatrices matrices = caller_matrices(gemm_spec, 4);
  MiningSession mining{linked_pack(), gemm_spec};
};

TEST_F(GemmPath, MinesEveryTileOfItsBlocksAndQueuesEight) {
  ASSERT_EQ(mining.submit(0, 1024, 0, 5), TVX_OK);
  EXPECT_EQ(hits(), 1024u);
  EXPECT_EQ(mining.poll().items_done, 1024u);
  const std::vector<tvx_trigger> records = mining.pop_all();
  ASSERT_EQ(records.size(), 8u);
  expect_records(records, [&](std::uint32_t g) { return gemm_origin(mining.config(), g); });
  // The tile kernels would have numbered these tiles otherwise.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const tvx_trigger& r) {
    return origin_of(r) != caller_origin(state(), r.work_index);
  }));
}

TEST_F(GemmPath, ARangePastTheLastBlockWrapsToBlockZeroInASecondLaunch) {
  // first 512, count 1024: blocks 2, 3, then 0, 1. The second launch is refused, so what ran
  // is the first.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 2, gpu::error_launch_out_of_resources), 0);
  EXPECT_EQ(mining.submit(512, 1024, 0, 5), TVX_E_GPU);
  EXPECT_EQ(last_error(), std::string("gemm: launch: ") +
                              gpu::get_error_string(gpu::error_launch_out_of_resources));
  EXPECT_EQ(hits(), 512u);
  mining.poll();
  const std::vector<tvx_trigger> records = mining.pop_all();
  ASSERT_EQ(records.size(), 8u);
  for (const tvx_trigger& record : records) {
    EXPECT_TRUE(record.work_index >> 8 == 2 || record.work_index >> 8 == 3) << record.work_index;
  }

  // Disarmed, not reset: a reset device would forget the kernel attributes this thread set.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 0, 0), 0);
  ASSERT_EQ(mining.submit(512, 1024, 0, 5), TVX_OK);
  EXPECT_EQ(hits(), 1024u);
  mining.poll();
  // The wrapped blocks carry their own numbers: work indices 0 .. 1023 once each.
  expect_records(mining.pop_all(),
                 [&](std::uint32_t g) { return gemm_origin(mining.config(), g); });
}

TEST_F(GemmPath, CountsThatAreNotWholeBlocksGoToTheTileKernels) {
  for (const auto& [first, count] : {std::pair{0u, 200u}, std::pair{128u, 256u}}) {
    ASSERT_EQ(mining.submit(first, count, 0, 5), TVX_OK);
    EXPECT_EQ(hits(), count);
    mining.poll();
    const std::vector<tvx_trigger> records = mining.pop_all();
    ASSERT_EQ(records.size(), 8u);
    expect_records(records, [&](std::uint32_t g) { return caller_origin(state(), g); });
  }
}

TEST_F(GemmPath, WithoutTheSlabTheTileKernelsRun) {
  state().slab.valid = false;
  ASSERT_EQ(mining.submit(0, 256, 0, 5), TVX_OK);
  EXPECT_EQ(hits(), 256u);
  mining.poll();
  expect_records(mining.pop_all(), [&](std::uint32_t g) { return caller_origin(state(), g); });
}

TEST_F(GemmPath, CompareFindsTheTileKernelsJackpotValuesOnEveryTile) {
  struct Case {
    std::uint32_t first_block, blocks;
  };
  // All blocks; and blocks 3, 0 across the wrap.
  for (const Case c : {Case{0, 4}, Case{3, 2}}) {
    std::uint64_t mismatches = 9, tiles = 9;
    ASSERT_EQ(tvx_test_gemm_compare(mining.handle(), c.first_block, c.blocks, &mismatches, &tiles),
              TVX_OK)
        << last_error();
    EXPECT_EQ(tiles, 256u * c.blocks);
    EXPECT_EQ(mismatches, 0u) << last_error();
  }
}

TEST_F(GemmPath, BenchRunsTheGemmPathItsRepeats) {
  std::uint64_t ns = 0;
  ASSERT_EQ(tvx_test_bench_gemm(mining.handle(), 1, 2, 3, &ns), TVX_OK) << last_error();
  const pack::BufferSet& set = state().sets[0];
  EXPECT_EQ(read_device<std::uint32_t>(set.trigger_count.get(), 1)[0], 3u * 2 * 256);
}

TEST_F(GemmPath, TestExportsRefuseWhatTheyCannotRun) {
  std::uint64_t a = 0, b = 0;
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle(), 0, 1, nullptr, &b), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle(), 0, 1, &a, nullptr), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle(), 0, 0, &a, &b), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle() + 1000, 0, 1, &a, &b), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_bench_gemm(mining.handle(), 0, 1, 1, nullptr), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_bench_gemm(mining.handle(), 0, 0, 1, &a), TVX_E_INVALID);
  EXPECT_EQ(tvx_test_bench_gemm(mining.handle(), 0, 1, 0, &a), TVX_E_INVALID);
  state().slab.valid = false;
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle(), 0, 1, &a, &b), TVX_E_STATE);
  EXPECT_EQ(tvx_test_bench_gemm(mining.handle(), 0, 1, 1, &a), TVX_E_STATE);
}

TEST_F(GemmPath, CompareReportsAFailedClear) {
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MEMSET, 1, gpu::error_launch_failure), 0);
  std::uint64_t a = 0, b = 0;
  EXPECT_EQ(tvx_test_gemm_compare(mining.handle(), 0, 1, &a, &b), TVX_E_GPU);
  EXPECT_EQ(last_error(), std::string("compare: memset failed: ") +
                              gpu::get_error_string(gpu::error_launch_failure));
}

// Every tile of the spec's two comparison shapes: two block rows, and three (rho = 3).
class GemmCompare : public PackDeviceTest {};

TEST_F(GemmCompare, NoTileDiffersOnEitherShape) {
  for (const auto& [m, k, r] : {std::tuple{256u, 1024u, 128u}, std::tuple{384u, 640u, 256u}}) {
    ConfigSpec spec = gemm_spec;
    spec.m = m, spec.k = k, spec.noise_rank = r;
    MiningSession mining(linked_pack(), spec);
    ASSERT_TRUE(mining.configured());
    ASSERT_EQ(mining.install(caller_matrices(spec, 6)), TVX_OK);
    const std::uint32_t blocks = m / 128 * 2;
    std::uint64_t mismatches = 9, tiles = 9;
    ASSERT_EQ(tvx_test_gemm_compare(mining.handle(), 0, blocks, &mismatches, &tiles), TVX_OK);
    EXPECT_EQ(tiles, 256u * blocks) << "m " << m;
    EXPECT_EQ(mismatches, 0u) << "m " << m << ": " << [] {
      char text[256];
      linked_pack().debug(text, sizeof text);
      return std::string(text);
    }();
  }
}

// TVX_GEMM is read once per process, so this runs in a process of its own.
class GemmPathDeathTest : public GemmPath {};

TEST_F(GemmPathDeathTest, TvxGemmZeroNeverTakesTheGemmPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TVX_GEMM", "0", 1);
        const bool ran = mining.submit(0, 1024, 0, 5) == TVX_OK && hits() == 1024u;
        mining.poll();
        const std::vector<tvx_trigger> records = mining.pop_all();
        const bool tile_numbered =
            records.size() == 8 &&
            std::all_of(records.begin(), records.end(), [&](const tvx_trigger& r) {
              return origin_of(r) == caller_origin(state(), r.work_index);
            });
        std::exit(ran && tile_numbered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tvx::pack_test
