// The self-test's device rows through slot 3 on the CPU device: a device of another compute
// capability or one that cannot be used, selection failing around the vectors, and vectors
// that fail because an allocation, a copy or the bytes coming back from the device went wrong.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

class Selftest : public PackDeviceTest {
 protected:
  tvx_selftest_result run(std::uint32_t device = 0) {
    tvx_selftest_result result;
    std::memset(&result, 0xAB, sizeof result);
    EXPECT_EQ(linked_pack().table.pack_selftest(device, tvx_test_goldens_data(),
                                                tvx_test_goldens_len(), &result, sizeof result),
              TVX_OK);
    EXPECT_EQ(result.fixed, 7u);
    return result;
  }
};

struct Outcome {
  std::uint32_t verdict, passed, failed;
  std::string message;
};

void expect_outcome(const tvx_selftest_result& r, const Outcome& want, const char* what) {
  EXPECT_EQ(r.verdict, want.verdict) << what;
  EXPECT_EQ(r.passed, want.passed) << what;
  EXPECT_EQ(r.failed, want.failed) << what;
  EXPECT_EQ(r.message, want.message) << what;
}

TEST_F(Selftest, OnlyComputeCapabilityTwelveZeroRunsTheVectors) {
  for (const auto& [major, minor] : {std::pair{12, 1}, std::pair{11, 0}, std::pair{9, 0}}) {
    ASSERT_EQ(tvx_sim_set_compute_capability(0, major, minor), 0);
    expect_outcome(run(), {0, 0, 1, "device does not match pack arch"},
                   (std::to_string(major) + "." + std::to_string(minor)).c_str());
  }
  tvx_sim_reset();
  expect_outcome(run(), {2, 3, 0, "mining goldens ok"}, "12.0");
}

TEST_F(Selftest, AnUnusableDeviceRunsNoVector) {
  const Outcome unavailable{0, 0, 1, "CUDA device unavailable"};
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device), 0);
  expect_outcome(run(), unavailable, "selection fails");
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_initialization), 0);
  expect_outcome(run(), unavailable, "properties fail");
  tvx_sim_reset();
  // One device, whatever TVX_SIM_DEVICE_COUNT says.
  ASSERT_EQ(tvx_sim_set_device_count(1), 0);
  expect_outcome(run(1), unavailable, "a device that does not exist");
  expect_outcome(run(0x80000000u), unavailable, "a device index beyond int");
  ASSERT_EQ(tvx_sim_set_device_count(0), 0);
  expect_outcome(run(), unavailable, "no device");
}

TEST_F(Selftest, SelectionFailingBeforeTheFirstVectorRunsNone) {
  // The first selection reads the device; the second precedes the vectors.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 2, gpu::error_invalid_device), 0);
  // An allocation would fail if any vector ran; none does, so it stays armed.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 1, gpu::error_memory_allocation), 0);
  const tvx_selftest_result r = run();
  EXPECT_EQ(r.verdict, 0u);
  EXPECT_EQ(r.passed, 0u);
  EXPECT_EQ(r.failed, 0u);
  void* p = nullptr;
  EXPECT_EQ(gpu::malloc(&p, 1), gpu::error_memory_allocation);
}

// A selection inside a vector fails that vector and the run goes on; the one after a vector
// ends the run there. Which selection comes where depends on the launchers, so every one of
// the first few is made to fail in turn.
TEST_F(Selftest, SelectionFailingAfterAVectorStopsTheRun) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> outcomes;
  for (unsigned n = 3; n <= 40; ++n) {
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, n, gpu::error_invalid_device), 0);
    const tvx_selftest_result r = run();
    outcomes.insert({r.passed, r.failed});
    tvx_sim_reset();
  }
  // Stopped after the first and after the second vector; a vector failing alone; no failure.
  const std::set<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {1, 0}, {2, 0}, {2, 1}, {3, 0}};
  EXPECT_EQ(outcomes, expected);
}

TEST_F(Selftest, AVectorWhoseRunFailsFailsAlone) {
  struct Case {
    const char* what;
    tvx_sim_op op;
    gpu::Error error;
  } cases[] = {
      {"its first allocation", TVX_SIM_OP_MALLOC, gpu::error_memory_allocation},
      {"its first upload", TVX_SIM_OP_COPY, gpu::error_invalid_value},
      {"its first launch", TVX_SIM_OP_LAUNCH, gpu::error_launch_out_of_resources},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tvx_sim_fail_nth(c.op, 1, c.error), 0);
    expect_outcome(run(), {0, 2, 1, "mining goldens FAIL"}, c.what);
    tvx_sim_reset();
  }
}

// The bytes of vector 0's noisy A strip come back with one bit flipped: the device got the
// vector wrong, and the self-test says so. Vector 0 makes seven uploads (A, B, the two keys,
// the two offset lists, the item); its eighth copy brings the noisy A strip back.
TEST_F(Selftest, ANoisyByteTheDeviceGotWrongFailsItsVector) {
  tvx_sim_corrupt_nth_copy(8, 1000, 0x01);
  expect_outcome(run(), {0, 2, 1, "mining goldens FAIL"}, "noisy A byte 1000 of vector 0");
  // Its jackpot value, the eleventh copy (after noisy B and msg).
  tvx_sim_corrupt_nth_copy(11, 31, 0x80);
  expect_outcome(run(), {0, 2, 1, "mining goldens FAIL"}, "jackpot byte 31 of vector 0");
  expect_outcome(run(), {2, 3, 0, "mining goldens ok"}, "nothing spoiled");
}

}  // namespace
}  // namespace tvx::pack_test
