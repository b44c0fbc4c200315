// The session benchmarks: what they run on buffer set 0, what they write, and their refusals.

#include <gtest/gtest.h>

#include <vector>

#include "core/noise.h"
#include "device/pack_device_test.h"
#include "pack/host/session_registry.h"
#include "support/matrices.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// Drives the pack's two session benchmarks, bench_tiles_legacy and bench_tiles, and checks the
// work they leave behind as well as the counts they report. Both need a configured session with
// caller matrices installed, in that order, and the refusal tests walk through these states one at
// a time. The elapsed time cannot be predicted, so the tests only ask whether it was written, by
// presetting it to a marker. Results are compared with noisy rows and tiles computed by the shared
// core.
constexpr std::uint64_t unwritten = 0xDEADBEEFull;

class SessionBench : public PackDeviceTest {
 protected:
  void install() {
    ASSERT_EQ(session_.configure(spec_), TVX_OK);
    ASSERT_EQ(linked_pack().set_matrices(session_.handle(), a_.data(), b_.data(), spec_.m,
                                         spec_.n, spec_.k, a_key_.data(), bt_key_.data()),
              TVX_OK);
  }

  // Both outputs are reset to the marker before the call, so a value from an earlier run cannot
  // hide a missing write or look like a stray one.
  tvx_status legacy(std::int32_t repeats) {
    ns_ = count_ = unwritten;
    return linked_pack().bench_tiles_legacy(session_.handle(), repeats, &ns_, &count_);
  }

  pack::Session& session() { return *pack::find_session(session_.handle()); }

  // Stays ahead of a_ and b_, whose initializers read its shape; members are initialized in the
  // order they are declared.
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
  // The A strip packs its two rows together, 64 bytes each, while in the whole matrix the second
  // one starts at 8 * 64 = 512. The B strip holds four adjacent rows, so a single comparison
  // covers it.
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
  // legacy(-1) was the last call to reset the markers, so these two checks cover it and both calls
  // with a null output.
  EXPECT_EQ(ns_, unwritten);
  EXPECT_EQ(count_, unwritten);
}

TEST_F(SessionBench, LegacyBenchFailuresWriteNothing) {
  install();
  // n picks which call of that kind fails, so these numbers depend on the order and count of the
  // bench's runtime calls and must follow any change there. Two repeats are requested below
  // because one case fails in the second.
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
  // The same session must still work after the failures, without being configured again.
  EXPECT_EQ(legacy(2), TVX_OK);
}

}  // namespace
}  // namespace tvx::pack_test
