// The CPU device as a strict witness: each kernel below holds one fault a GPU would punish
// (races on shared memory, a copy's stage touched before its wait, a counter nobody cleared),
// reported with what it did wrong under every schedule order, while its corrected twin and
// the device-layer kernels with a barrier removed show the check sees what it claims.

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/race_kernels.h"
#include "kernels/sync_kernels.h"
#include "sim/executor/tensor_map.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/memory.h"

namespace tvx::device_tests {
namespace {

// Runs kernels with a planted fault under five schedule orders, expects the access checks to
// report it, and for most of them runs a corrected launch whose results are compared. Each run
// goes through under(), which resets the device, sets the order, launches and returns the error of
// finish(). The tests then take fault_text(), which has to happen before the next under() resets
// the device again.
const char* const schedules[] = {"forward", "reverse", "random:1", "random:2", "random:977"};

class RaceCheckTest : public DeviceTest {
 protected:
  // Without instrumented device code the expected reports cannot appear, so the tests are skipped
  // instead of failing.
  void SetUp() override {
    DeviceTest::SetUp();
    if (tvx_sim_access_checks_built() == 0) GTEST_SKIP() << "device code is not instrumented";
  }

  // Runs `run` once under `schedule`; the result of finish().
  template <class Run>
  int under(const char* schedule, const Run& run) {
    // The reset has to precede both the schedule and the launch: it clears the fault of the
    // previous run, and whatever `run` sets up for its own launch comes after it.
    tvx_sim_reset();
    EXPECT_EQ(tvx_sim_set_schedule(schedule), 0);
    return finish(run());
  }
};

// Builds the opening of a race report. `kernel` must be spelled with its parameter types exactly
// as the report prints them, so changing a test kernel's signature means changing its string here
// too.
std::string races(const char* kernel) {
  return std::string("shared-memory race in tvx::device_tests::(anonymous namespace)::") + kernel;
}

// One faulty kernel and what its corrected twin computes. `threads` is how many leading words of
// the output are compared with `expected`; the rest of the 64 words are not looked at.
struct RaceCase {
  RaceFault fault;
  const char* kernel;
  unsigned threads;
  std::uint32_t (*expected)(unsigned t);
  // What the forward order reports.
  const char* forward_says;
};

// Expected values of the twins: the first leaves a single word, 1 + 2 + ... + 64 = 2080; in the
// second thread 0 gets 10 * 1 + 1 = 11; in the third t ^ 1 pairs neighbours, so thread 0 gets 101
// and thread 1 gets 100.
const RaceCase race_cases[] = {
    {RaceFault::missing_barrier, "missing_barrier_kernel(bool, unsigned int*)", 1,
     [](unsigned) { return std::uint32_t{64 * 65 / 2}; },
     "thread (1,0,0) writes 4 bytes at shared offset 0x4, which thread (0,0,0) read"},
    {RaceFault::write_after_read, "write_after_read_kernel(bool, unsigned int*)", 64,
     [](unsigned t) { return 10 * (t + 1) + 1; },
     "thread (1,0,0) writes 4 bytes at shared offset 0x4, which thread (0,0,0) read"},
    {RaceFault::warp_without_collective, "warp_neighbour_kernel(bool, unsigned int*)", 32,
     [](unsigned t) { return 100 + (t ^ 1); },
     "thread (1,0,0) writes 4 bytes at shared offset 0x4, which thread (0,0,0) read"},
};

TEST_F(RaceCheckTest, EachRaceIsReportedAndItsTwinPassesUnderEveryOrder) {
  for (const RaceCase& c : race_cases) {
    for (const char* schedule : schedules) {
      SCOPED_TRACE(std::string(c.kernel) + " under " + schedule);
      std::vector<std::uint32_t> out(64, 0);
      // The flag selects the variant: true launches the racing kernel, false further down launches
      // its twin.
      ASSERT_EQ(under(schedule, [&] { return launch_race(c.fault, true, out.data(), nullptr); }),
                tvx::sim::error_launch_failure);
      const std::string text = fault_text();
      EXPECT_NE(text.find(races(c.kernel)), std::string::npos) << text;
      EXPECT_NE(text.find("in the same barrier interval, with no barrier or warp collective "
                          "ordering them"),
                std::string::npos)
          << text;
      // Which two threads the report names can change with the order, so the exact pair is
      // compared only for the forward one.
      if (std::string(schedule) == "forward") {
        EXPECT_NE(text.find(c.forward_says), std::string::npos) << text;
      }

      out.assign(64, 0);
      ASSERT_EQ(under(schedule, [&] { return launch_race(c.fault, false, out.data(), nullptr); }),
                0)
          << fault_text();
      for (unsigned t = 0; t < c.threads; ++t) EXPECT_EQ(out[t], c.expected(t)) << "thread " << t;
    }
  }
}

// Adds a tensor of 16 rows of 256 bytes and a map whose box is 128 columns by 8 rows, 1024 bytes
// in all, which is the size of the output the test reads.
class StageTest : public RaceCheckTest {
 protected:
  void SetUp() override {
    RaceCheckTest::SetUp();
    // GTEST_SKIP in the base class returns only from the base's SetUp, so the derived one has to
    // stop by itself.
    if (IsSkipped()) return;
    // The values wrap as uint8_t: 1, 2, ..., 255, 0, 1 and so on.
    std::iota(tensor_.begin(), tensor_.end(), std::uint8_t{1});
    const std::uint64_t dims[2] = {256, 16};
    const std::uint64_t strides[1] = {256};
    const std::uint32_t box[2] = {128, 8};
    const std::uint32_t element_strides[2] = {1, 1};
    ASSERT_EQ(tvx::sim::encode_tensor_map_tiled(map_, tvx::sim::tensor_map_data_type_uint8, 2,
                                                tensor_.data(), dims, strides, box,
                                                element_strides, 0, 0, 3, 0),
              0);
  }

  alignas(256) std::vector<std::uint8_t> tensor_ = std::vector<std::uint8_t>(256 * 16 + 256);
  alignas(64) unsigned char map_[128];
};

TEST_F(StageTest, AStageWrittenBeforeItsCopyIsWaitedForIsARaceUnderEveryOrder) {
  const std::string kernel =
      races("stage_overwrite_kernel(void const*, bool, unsigned char*)") + ": ";
  for (const char* schedule : schedules) {
    SCOPED_TRACE(schedule);
    std::vector<std::uint8_t> out(1024, 0);
    ASSERT_EQ(under(schedule, [&] { return launch_stage_overwrite(map_, true, out.data(), nullptr); }),
              tvx::sim::error_launch_failure);
    const std::string text = fault_text();
    EXPECT_NE(text.find(kernel), std::string::npos) << text;
    // Depending on the order thread 1 writes before the copy is issued, while it is in flight
    // or after it landed; each is reported.
    const bool before = text.find("thread (0,0,0) issues a bulk copy over 1024 bytes at "
                                  "shared offset 0xc400, the byte at 0xc405 of them, which thread (1,0,0) "
                                  "wrote") !=
                        std::string::npos;
    const bool in_flight = text.find("thread (1,0,0) writes 1 bytes at shared offset 0xc405, "
                                     "which a bulk copy in flight on the mbarrier at shared "
                                     "offset 0x0 is filling") != std::string::npos;
    const bool landed = text.find("thread (1,0,0) writes 1 bytes at shared offset 0xc405, "
                                  "which a bulk copy on the mbarrier at shared offset 0x0 "
                                  "filled for its phase 0, before this thread waited for that "
                                  "phase") != std::string::npos;
    // The stage starts at 0xc400 and thread 1 writes its byte 5, hence 0xc405 in all three texts.
    EXPECT_TRUE(before || in_flight || landed) << text;

    out.assign(1024, 0);
    ASSERT_EQ(under(schedule, [&] { return launch_stage_overwrite(map_, false, out.data(), nullptr); }),
              0)
        << fault_text();
    for (unsigned i = 0; i < 1024; ++i) {
      // Box rows are 128 bytes but tensor rows are 256, so output byte 130 is row 1, column 2, or
      // tensor_[258]. Byte 5 differs because thread 1 overwrites it with 0xEE, in this variant
      // only after the copy has been waited for.
      const std::uint8_t want = i == 5 ? 0xEE : tensor_[(i / 128) * 256 + i % 128];
      ASSERT_EQ(out[i], want) << "byte " << i;
    }
  }
}

TEST_F(RaceCheckTest, ACounterNobodyClearedIsReportedAndHoldsJunk) {
  void* counter = nullptr;
  ASSERT_EQ(tvx::sim::device_malloc(&counter, 4), 0);
  auto* words = static_cast<std::uint32_t*>(counter);
  // The counter is deliberately left unset, and all orders share the one allocation. Each pass
  // expects byte 0 to be still unwritten, so an update that was reported must not count as a
  // write.
  for (const char* schedule : schedules) {
    SCOPED_TRACE(schedule);
    ASSERT_EQ(under(schedule, [&] { return launch_count(3, words, nullptr); }),
              tvx::sim::error_launch_failure);
    const std::string text = fault_text();
    EXPECT_NE(text.find("tvx::device_tests::(anonymous namespace)::count_kernel(unsigned int*) "
                        "atomically updates 4 bytes at device address"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("of which byte 0 (offset 0 of a 4-byte allocation) nothing wrote since "
                        "it was allocated"),
              std::string::npos)
        << text;
  }
  tvx_sim_reset();
  // Without the check a fresh counter counts on from the junk a fresh allocation holds.
  void* fresh = nullptr;
  ASSERT_EQ(tvx::sim::device_malloc(&fresh, 4), 0);
  // Leaves the race check on and turns off only the one for memory nothing wrote.
  tvx_sim_set_access_checks(1, 0);
  ASSERT_EQ(finish(launch_count(3, static_cast<std::uint32_t*>(fresh), nullptr)), 0);
  std::uint32_t value = 0;
  ASSERT_EQ(tvx::sim::copy_memory(&value, fresh, 4, tvx::sim::copy_device_to_host), 0);
  // A fresh allocation holds 0xCB in each byte, and the launch adds 3 * 64 = 192 (0xC0), which
  // gives 0xCBCBCC8B.
  EXPECT_EQ(value, 0xCBCBCBCBu + 3 * 64);
  EXPECT_EQ(tvx::sim::device_free(fresh), 0);
  tvx_sim_reset();
  for (const char* schedule : schedules) {
    SCOPED_TRACE(schedule);
    // Clearing from the host counts as the missing write. It is repeated for each order because
    // the counter keeps its total: a second launch without it would end at 384, not 192.
    ASSERT_EQ(tvx::sim::set_memory(counter, 0, 4), 0);
    ASSERT_EQ(under(schedule, [&] { return launch_count(3, words, nullptr); }), 0) << fault_text();
    ASSERT_EQ(tvx::sim::copy_memory(&value, counter, 4, tvx::sim::copy_device_to_host), 0);
    EXPECT_EQ(value, 3u * 64);
  }
  EXPECT_EQ(tvx::sim::device_free(counter), 0);
}

TEST_F(RaceCheckTest, ARemovedBarrierInADeviceLayerKernelIsCaught) {
  // shared_xor_kernel clears its accumulator, waits, and XORs into it atomically: without the
  // first barrier the atomics race with the clearing stores.
  std::vector<std::uint32_t> values(256, 3), out(4, 0);
  for (const char* schedule : schedules) {
    SCOPED_TRACE(schedule);
    // The skip is requested inside the callable so that it follows the reset in under() and
    // directly precedes the launch it is meant for.
    ASSERT_EQ(under(schedule, [&] {
                tvx_sim_skip_barrier(1);
                return launch_shared_xor(1, values.data(), out.data(), nullptr);
              }),
              tvx::sim::error_launch_failure);
    const std::string text = fault_text();
    EXPECT_NE(text.find(races("shared_xor_kernel(unsigned int const*, unsigned int*)")),
              std::string::npos)
        << text;
    // The word shows that the report involves the atomic XOR and not just two plain stores.
    EXPECT_NE(text.find("atomically"), std::string::npos) << text;
  }
}

// With the race check off, the variant reported in the tests above finishes without an error. Its
// output is not compared, because what a racing thread reads depends on the order.
TEST_F(RaceCheckTest, TheCheckCanBeTurnedOff) {
  std::vector<std::uint32_t> out(64, 0);
  tvx_sim_set_access_checks(0, 1);
  EXPECT_EQ(finish(launch_race(RaceFault::warp_without_collective, true, out.data(), nullptr)), 0);
}

}  // namespace
}  // namespace tvx::device_tests
