// tvx_test_precompute_parity: agreement on 1 to 8 tiles, and the mask bit of each difference
// or failure forced through the CPU device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

constexpr std::uint32_t a_rows = 24, bt_rows = 40, k = 256, r = 32;

class PrecomputeParity : public PackDeviceTest {
 protected:
  void TearDown() override { unsetenv("TVX_TC_MODE"); }

  // 2 x 16 tiles: items t = 0.. with A base t and B^T bases 0 (items 0..3, grouped) and 8.
  tvx_status run(std::uint32_t tiles, std::string* message = nullptr) {
    std::vector<std::uint32_t> items;
    for (std::uint32_t t = 0; t < tiles; ++t) {
      const std::uint32_t bt_base = t < 4 ? 0 : 8;
      const std::uint32_t group = t == 0 || t == 4 ? 0 : 0x80000000u;
      items.insert(items.end(), {t, bt_base, t, bt_base, 100 + t, group});
    }
    char text[128] = "unwritten";
    const tvx_status status = linked_pack().precompute_parity(
        0, a.data(), a_rows, k, bt.data(), bt_rows, a_key.data(), bt_key.data(), r, 2, 16,
        row_offsets.data(), col_offsets.data(), tiles, items.empty() ? nullptr : items.data(),
        text, sizeof text);
    if (message != nullptr) *message = text;
    return status;
  }

  std::vector<std::int8_t> a = matrix_bytes(std::size_t(a_rows) * k, 21);
  std::vector<std::int8_t> bt = matrix_bytes(std::size_t(bt_rows) * k, 22);
  b3::Bytes32 a_key = test_key(21), bt_key = test_key(22);
  std::vector<std::uint32_t> row_offsets{0, 8};
  std::vector<std::uint32_t> col_offsets{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 28, 29, 30, 31};
};

TEST_F(PrecomputeParity, SlabAndOnTheFlyAgreeOnOneToEightTiles) {
  for (const char* mode : {"mma", "dp4a"}) {
    setenv("TVX_TC_MODE", mode, 1);
    for (std::uint32_t tiles = 1; tiles <= 8; ++tiles) {
      std::string message;
      EXPECT_EQ(run(tiles, &message), TVX_OK) << mode << " " << tiles;
      EXPECT_EQ(message, "precomputed and fused agree on " + std::to_string(tiles) + " tiles")
          << mode;
    }
  }
}

TEST_F(PrecomputeParity, TileCountOutsideOneToEightIsRefused) {
  std::string message;
  EXPECT_EQ(run(9, &message), TVX_E_INVALID);
  EXPECT_EQ(message, "unwritten");
  EXPECT_EQ(run(0, &message), TVX_E_INVALID);
  EXPECT_EQ(message, "unwritten");
}

// Copies: 7 uploads and the identity rows of the slab build, then per run noisy A, noisy B,
// msg, jackpot values, hit flags, the trigger count and the records. Eight tiles fill the
// trigger area, so a spoiled count still compares eight records.
TEST_F(PrecomputeParity, EachForcedDifferenceSetsItsBit) {
  struct Case {
    const char* what;
    unsigned copy;
    std::uint64_t offset;
    unsigned mask;
  } cases[] = {
      {"the slab run's noisy A", 16, 300, 0x1},
      {"the slab run's noisy B", 17, 5, 0x2},
      {"the on-the-fly msg", 11, 0, 0x4},
      {"the on-the-fly jackpot values", 12, 31, 0x8},
      {"the on-the-fly hit flags", 13, 0, 0x10},
      {"the slab run's trigger count", 21, 1, 0x20},
      {"the on-the-fly trigger records", 15, 24, 0x40},
  };
  for (const Case& c : cases) {
    tvx_sim_corrupt_nth_copy(c.copy, c.offset, 0x02);
    std::string message;
    EXPECT_EQ(run(8, &message), TVX_E_INTERNAL) << c.what;
    char expected[64];
    std::snprintf(expected, sizeof expected, "precomputed and fused differ (diff=0x%x)", c.mask);
    EXPECT_EQ(message, expected) << c.what;
  }
}

TEST_F(PrecomputeParity, FailedStepsSetTheirBits) {
  struct Case {
    const char* what;
    tvx_sim_op op;
    unsigned n;
    unsigned mask;
  } cases[] = {
      {"an allocation", TVX_SIM_OP_MALLOC, 4, 0x100},
      {"an upload", TVX_SIM_OP_COPY, 3, 0x100},
      {"the slab build's wait", TVX_SIM_OP_DEVICE_SYNC, 1, 0x100},
      {"the on-the-fly wait", TVX_SIM_OP_DEVICE_SYNC, 2, 0x2000},
      {"the slab run's wait", TVX_SIM_OP_DEVICE_SYNC, 3, 0x800},
      {"the on-the-fly output copies", TVX_SIM_OP_COPY, 9, 0x4000},
      {"the slab run's output copies", TVX_SIM_OP_COPY, 18, 0x8000},
      {"the on-the-fly trigger copies", TVX_SIM_OP_COPY, 14, 0x10000},
      {"the slab run's trigger copies", TVX_SIM_OP_COPY, 22, 0x20000},
      {"the first counter clear", TVX_SIM_OP_MEMSET, 1, 0x40000},
  };
  setenv("TVX_TC_MODE", "dp4a", 1);
  for (const Case& c : cases) {
    ASSERT_EQ(tvx_sim_fail_nth(c.op, c.n, gpu::error_invalid_value), 0);
    std::string message;
    EXPECT_EQ(run(2, &message), TVX_E_INTERNAL) << c.what;
    char expected[64];
    std::snprintf(expected, sizeof expected, "precomputed and fused differ (diff=0x%x)", c.mask);
    EXPECT_EQ(message, expected) << c.what;
    tvx_sim_reset();
  }
  // In dp4a mode only k_fused runs: the first launch after the six noise launches is the
  // on-the-fly one, the next the slab run's.
  for (const auto& [n, mask] : {std::pair{7u, 0x200u}, std::pair{8u, 0x400u}}) {
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, n, gpu::error_launch_out_of_resources), 0);
    std::string message;
    EXPECT_EQ(run(2, &message), TVX_E_INTERNAL);
    char expected[64];
    std::snprintf(expected, sizeof expected, "precomputed and fused differ (diff=0x%x)", mask);
    EXPECT_EQ(message, expected);
    tvx_sim_reset();
  }
}

TEST_F(PrecomputeParity, AnUnselectableDeviceIsAGpuFailure) {
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device), 0);
  EXPECT_EQ(run(1), TVX_E_GPU);
}

}  // namespace
}  // namespace tvx::pack_test
