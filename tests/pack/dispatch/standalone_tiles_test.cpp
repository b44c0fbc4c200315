// tvx_test_fused_tiles and tvx_test_tile against the shared core: the golden vectors, uneven
// offsets and bases, both tensor-core modes; their argument checks and failure texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/noise.h"
#include "pack/entry/last_error.h"
#include "pack/selftest/golden_corpus.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/tile_reference.h"

namespace tvx::pack_test {
namespace {

const PackApi& api() { return linked_pack(); }

struct Item {
  std::uint32_t row_origin, col_origin, a_base, bt_base, work_index, key_slot;
};

// One call's shape and inputs.
struct TileRun {
  MinedMatrices data;
  std::uint32_t a_rows = 0, bt_rows = 0;
  std::vector<std::uint32_t> row_offsets, col_offsets;
  std::vector<Item> items;
  b3::Bytes32 target{};
  bool without_a = false;

  const std::int8_t* a() const { return without_a ? nullptr : data.a.data(); }
  std::uint32_t h() const { return std::uint32_t(row_offsets.size()); }
  std::uint32_t w() const { return std::uint32_t(col_offsets.size()); }
};

// What came back, per item.
struct Results {
  std::vector<std::int8_t> noisy_a, noisy_b;
  std::vector<std::uint32_t> msg;
  std::vector<std::uint8_t> jackpot;
  std::vector<std::int32_t> hit;

  Results(const TileRun& run, std::size_t count)
      : noisy_a(count * run.h() * run.data.k, 0x5A),
        noisy_b(count * run.w() * run.data.k, 0x5A),
        msg(count * 16, 0x5A5A5A5A),
        jackpot(count * 32, 0x5A),
        hit(count, 0x5A) {}
};

TileRun make_run(std::uint32_t a_rows, std::uint32_t bt_rows, std::uint32_t k, std::uint32_t r,
             std::vector<std::uint32_t> row_offsets, std::vector<std::uint32_t> col_offsets,
             std::uint32_t seed) {
  TileRun run;
  run.data = {.a = matrix_bytes(std::size_t(a_rows) * k, seed),
              .bt = matrix_bytes(std::size_t(bt_rows) * k, seed + 1),
              .k = k,
              .r = r,
              .a_key = test_key(std::uint8_t(seed)),
              .bt_key = test_key(std::uint8_t(seed + 1))};
  run.a_rows = a_rows;
  run.bt_rows = bt_rows;
  run.row_offsets = std::move(row_offsets);
  run.col_offsets = std::move(col_offsets);
  // A target that roughly half the tiles meet.
  run.target.fill(0xFF);
  run.target[31] = 0x7F;
  return run;
}

tvx_status fused_tiles(const TileRun& run, Results& out) {
  return api().fused_tiles(0, run.a(), run.a_rows, run.data.k, run.data.bt.data(),
                           run.bt_rows, run.data.a_key.data(), run.data.bt_key.data(), run.data.r,
                           run.h(), run.w(), run.row_offsets.data(), run.col_offsets.data(),
                           reinterpret_cast<const std::uint32_t*>(run.items.data()),
                           std::uint32_t(run.items.size()), run.target.data(), out.noisy_a.data(),
                           out.noisy_b.data(), out.msg.data(), out.jackpot.data(), out.hit.data());
}

tvx_status tile(const TileRun& run, Results& out) {
  return api().tile(0, run.a(), run.a_rows, run.data.k, run.data.bt.data(), run.bt_rows,
                    run.data.a_key.data(), run.data.bt_key.data(), run.data.r, run.h(), run.w(),
                    run.row_offsets.data(), run.col_offsets.data(), run.target.data(),
                    out.noisy_a.data(), out.noisy_b.data(), out.msg.data(), out.jackpot.data(),
                    out.hit.data());
}

// The noisy rows offsets + base of a whole matrix's noisy rows.
std::vector<std::int8_t> noisy_rows(const std::vector<std::int8_t>& matrix, std::uint32_t rows,
                                    const MinedMatrices& d, const b3::Bytes32& key,
                                    const b3::Bytes32& label,
                                    const std::vector<std::uint32_t>& offsets, std::uint32_t base) {
  const std::vector<std::int8_t> noisy = reference_noisy(matrix, rows, d.k, d.r, key, label);
  std::vector<std::int8_t> out;
  for (std::uint32_t offset : offsets) {
    const auto row = noisy.begin() + std::ptrdiff_t(offset + base) * d.k;
    out.insert(out.end(), row, row + d.k);
  }
  return out;
}

// Item q's outputs against the core's tile at the item's bases.
void expect_item(const TileRun& run, const Results& out, std::size_t q, std::uint32_t a_base,
                 std::uint32_t bt_base, const std::string& what) {
  const MinedMatrices& d = run.data;
  const CoreTile ref = core_tile(d, run.row_offsets, run.col_offsets, a_base, bt_base);
  const std::vector<std::int8_t> noisy_a =
      noisy_rows(d.a, run.a_rows, d, d.a_key, kANoiseLabel, run.row_offsets, a_base);
  const std::vector<std::int8_t> noisy_bt =
      noisy_rows(d.bt, run.bt_rows, d, d.bt_key, kBtNoiseLabel, run.col_offsets, bt_base);
  std::uint32_t target[8];
  std::memcpy(target, run.target.data(), 32);
  const std::size_t ka = noisy_a.size(), kb = noisy_bt.size();
  EXPECT_TRUE(std::equal(noisy_a.begin(), noisy_a.end(), out.noisy_a.begin() + q * ka))
      << what << " item " << q;
  EXPECT_TRUE(std::equal(noisy_bt.begin(), noisy_bt.end(), out.noisy_b.begin() + q * kb))
      << what << " item " << q;
  EXPECT_TRUE(std::equal(ref.msg.begin(), ref.msg.end(), out.msg.begin() + q * 16))
      << what << " item " << q;
  EXPECT_TRUE(std::equal(ref.jackpot.begin(), ref.jackpot.end(), out.jackpot.begin() + q * 32))
      << what << " item " << q;
  EXPECT_EQ(out.hit[q], meets_target(ref.jackpot, target) ? 1 : 0) << what << " item " << q;
}

class StandaloneTiles : public PackDeviceTest {
 protected:
  void TearDown() override { unsetenv("TVX_TC_MODE"); }
};

TEST_F(StandaloneTiles, GoldenVectorsComeOutAsTheCorpusSays) {
  const auto corpus = pack::embedded_golden_corpus();
  const auto vectors = pack::parse_golden_corpus(corpus.data(), corpus.size());
  ASSERT_TRUE(vectors.has_value());
  for (const char* mode : {"mma", "dp4a"}) {
    setenv("TVX_TC_MODE", mode, 1);
    for (const pack::GoldenVector& v : *vectors) {
      TileRun run;
      run.data = {.a = {v.a, v.a + std::size_t(v.m) * v.k},
                  .bt = {v.b, v.b + std::size_t(v.n) * v.k},
                  .k = v.k,
                  .r = v.r};
      std::memcpy(run.data.a_key.data(), v.a_noise_key, 32);
      std::memcpy(run.data.bt_key.data(), v.bt_noise_key, 32);
      run.a_rows = v.m;
      run.bt_rows = v.n;
      run.row_offsets.resize(v.m);
      run.col_offsets.resize(v.n);
      std::iota(run.row_offsets.begin(), run.row_offsets.end(), 0u);
      std::iota(run.col_offsets.begin(), run.col_offsets.end(), 0u);
      run.items = {Item{}};
      run.target.fill(0xFF);
      const std::string what = std::string(mode) + " " + std::to_string(v.m) + "x" +
                               std::to_string(v.n);
      for (auto* call : {&fused_tiles, &tile}) {
        Results out(run, 1);
        ASSERT_EQ(call(run, out), TVX_OK) << what;
        EXPECT_EQ(std::memcmp(out.noisy_a.data(), v.noisy_a, out.noisy_a.size()), 0) << what;
        EXPECT_EQ(std::memcmp(out.noisy_b.data(), v.noisy_b, out.noisy_b.size()), 0) << what;
        EXPECT_EQ(std::memcmp(out.msg.data(), v.msg, 64), 0) << what;
        EXPECT_EQ(std::memcmp(out.jackpot.data(), v.jackpot, 32), 0) << what;
        EXPECT_EQ(out.hit[0], 1) << what;
      }
    }
  }
}

TEST_F(StandaloneTiles, UnevenOffsetsAndBasesAgreeWithTheCore) {
  struct Case {
    const char* what;
    TileRun run;
    std::vector<Item> items;
  } cases[] = {
      {"3x5, k not a multiple of r",
       make_run(40, 50, 300, 64, {0, 7, 19}, {1, 4, 9, 22, 30}, 3),
       {{0, 0, 0, 0, 0, 0}, {5, 3, 5, 3, 1, 0}, {20, 17, 20, 17, 2, 0}}},
      {"2x16 items grouped on one column strip",
       make_run(24, 40, 256, 32, {0, 8},
                {0, 1, 2, 3, 5, 8, 9, 10, 13, 16, 17, 20, 21, 24, 28, 31}, 5),
       {{0, 0, 0, 0, 10, 0}, {1, 0, 1, 0, 11, 0x80000000u}, {2, 0, 2, 0, 12, 0x80000000u},
        {9, 0, 9, 0, 13, 0x80000000u}, {3, 8, 3, 8, 14, 0}}},
      {"16x16, r above k", make_run(20, 19, 96, 128, std::vector<std::uint32_t>(16, 3),
                                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17}, 7),
       {{0, 0, 0, 0, 0, 0}, {0, 0, 4, 1, 1, 0}}},
  };
  for (Case& c : cases) {
    c.run.items = c.items;
    for (const char* mode : {"mma", "dp4a"}) {
      setenv("TVX_TC_MODE", mode, 1);
      const std::string what = std::string(c.what) + " " + mode;
      Results out(c.run, c.items.size());
      ASSERT_EQ(fused_tiles(c.run, out), TVX_OK) << what;
      for (std::size_t q = 0; q < c.items.size(); ++q)
        expect_item(c.run, out, q, c.items[q].a_base, c.items[q].bt_base, what);
    }
    // k_tile runs the tile at origin (0, 0).
    Results out(c.run, 1);
    ASSERT_EQ(tile(c.run, out), TVX_OK) << c.what;
    expect_item(c.run, out, 0, 0, 0, std::string(c.what) + " k_tile");
    EXPECT_EQ(api().last_error(), "alloc ok");
  }
}

TEST_F(StandaloneTiles, OnlyRequestedOutputsAreWritten) {
  TileRun run = make_run(8, 8, 128, 32, {0, 1}, {0, 2, 4}, 11);
  run.items = {Item{}};
  std::uint32_t msg[16] = {};
  ASSERT_EQ(api().fused_tiles(0, run.data.a.data(), 8, 128, run.data.bt.data(), 8,
                              run.data.a_key.data(), run.data.bt_key.data(), 32, 2, 3,
                              run.row_offsets.data(), run.col_offsets.data(),
                              reinterpret_cast<const std::uint32_t*>(run.items.data()), 1,
                              run.target.data(), nullptr, nullptr, msg, nullptr, nullptr),
            TVX_OK);
  const CoreTile ref = core_tile(run.data, run.row_offsets, run.col_offsets, 0, 0);
  EXPECT_TRUE(std::equal(ref.msg.begin(), ref.msg.end(), msg));
}

TEST_F(StandaloneTiles, RefusedArgumentsChangeNothing) {
  const TileRun good = make_run(8, 8, 128, 32, {0, 1}, {0, 2, 4}, 13);
  struct Case {
    const char* what;
    void (*spoil)(TileRun&);
    bool items_only;  // a check that only tvx_test_fused_tiles makes
  } cases[] = {
      {"A missing", [](TileRun& r) { r.without_a = true; }, false},
      {"k 0", [](TileRun& r) { r.data.k = 0; }, false},
      {"r 0", [](TileRun& r) { r.data.r = 0; }, false},
      {"tile rows 0", [](TileRun& r) { r.row_offsets.clear(); }, false},
      {"257 accumulators", [](TileRun& r) {
         r.row_offsets.assign(1, 0);
         r.col_offsets.assign(257, 0);
       }, false},
      {"a tile row past A", [](TileRun& r) { r.row_offsets[1] = 8; }, false},
      {"a tile column past B^T", [](TileRun& r) { r.col_offsets[2] = 8; }, false},
      {"no items", [](TileRun& r) { r.items.clear(); }, true},
      {"an item's base past A", [](TileRun& r) { r.items[0].a_base = 7; }, true},
      {"key slot 1", [](TileRun& r) { r.items[0].key_slot = 1; }, true},
  };
  const int allocations = tvx_sim_live_allocations();
  for (const Case& c : cases) {
    TileRun run = good;
    run.items = {Item{}};
    c.spoil(run);
    Results out(good, 1);
    const Results untouched = out;
    EXPECT_EQ(fused_tiles(run, out), TVX_E_INVALID) << c.what;
    if (!c.items_only) {
      EXPECT_EQ(tile(run, out), TVX_E_INVALID) << c.what;
    }
    EXPECT_EQ(out.noisy_a, untouched.noisy_a) << c.what;
    EXPECT_EQ(out.msg, untouched.msg) << c.what;
    EXPECT_EQ(out.hit, untouched.hit) << c.what;
    EXPECT_EQ(tvx_sim_live_allocations(), allocations) << c.what;
  }
}

TEST_F(StandaloneTiles, FailuresComeBackWithTheirStatusAndText) {
  TileRun run = make_run(8, 8, 128, 32, {0, 1}, {0, 2, 4}, 17);
  run.items = {Item{}};
  Results out(run, 1);
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 3, gpu::error_memory_allocation), 0);
  EXPECT_EQ(fused_tiles(run, out), TVX_E_NOMEM);
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_COPY, 2, gpu::error_invalid_value), 0);
  EXPECT_EQ(fused_tiles(run, out), TVX_E_GPU);
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device), 0);
  EXPECT_EQ(fused_tiles(run, out), TVX_E_GPU);

  pack::set_last_error("before");
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 1, gpu::error_memory_allocation), 0);
  EXPECT_EQ(tile(run, out), TVX_E_NOMEM);
  EXPECT_EQ(api().last_error(), "before");
  // The launches: two pair lists, factor rows and noisy rows of each side, then k_tile.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 7, gpu::error_launch_out_of_resources), 0);
  EXPECT_EQ(tile(run, out), TVX_E_GPU);
  EXPECT_EQ(api().last_error(), std::string("tile: launch: ") +
                                    gpu::get_error_string(gpu::error_launch_out_of_resources));
  EXPECT_EQ(tile(run, out), TVX_OK);
  EXPECT_EQ(api().last_error(), "alloc ok");
}

}  // namespace
}  // namespace tvx::pack_test
