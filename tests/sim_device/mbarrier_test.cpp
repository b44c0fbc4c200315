// Transaction barriers on the CPU device: phases and parities, a wait that could never
// complete ending in a fault instead of a hang, and misuse hardware leaves undefined.

#include <cstdint>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/tensor_copy_kernels.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

// The tests launch a barrier kernel, take the error that finish() returns and search fault_text()
// for the diagnosis. The phase kernel fills one word per thread, where 0 means that thread saw
// nothing wrong. The misuse cases come from a table that pairs each mode with its error and a
// fragment of its message, and the device is reset before each entry so that one fault cannot be
// taken for the next.
class MbarrierTest : public DeviceTest {};

TEST_F(MbarrierTest, PhasesCompleteInTurnWithAlternatingParity) {
  // Starts at 1 so that a thread that never stores its verdict fails the check below.
  std::vector<std::uint32_t> wrong(64, 1);
  ASSERT_EQ(finish(launch_mbarrier_phases(5, false, wrong.data(), nullptr)), 0) << fault_text();
  for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

TEST_F(MbarrierTest, AMissingArrivalFaultsInsteadOfHanging) {
  std::vector<std::uint32_t> wrong(64);
  EXPECT_EQ(finish(launch_mbarrier_phases(3, true, wrong.data(), nullptr)),
            tvx::sim::error_launch_failure);
  const std::string text = fault_text();
  EXPECT_NE(text.find("deadlock"), std::string::npos) << text;
  EXPECT_NE(text.find("64 threads wait on the mbarrier at shared offset"), std::string::npos) << text;
  // The report names phase 1 because phase 0 did complete; of the 64 arrivals phase 1 expects, 63
  // came.
  EXPECT_NE(text.find("for phase 1: 1 of 64 arrivals pending"), std::string::npos) << text;
}

TEST_F(MbarrierTest, MisuseFaults) {
  struct Case {
    MbarrierMisuse mode;
    int error;
    const char* says;
  };
  const Case cases[] = {
      {MbarrierMisuse::wait_uninitialised, tvx::sim::error_launch_failure, "never initialised"},
      {MbarrierMisuse::init_twice, tvx::sim::error_launch_failure, "already initialised"},
      {MbarrierMisuse::arrive_past_phase, tvx::sim::error_launch_failure,
       "before any wait saw phase 0 complete"},
      {MbarrierMisuse::barrier_in_global, tvx::sim::error_illegal_address,
       "not in the block's shared memory"},
  };
  for (const Case& c : cases) {
    tvx_sim_reset();
    std::uint64_t word = 0;
    EXPECT_EQ(finish(launch_mbarrier_misuse(c.mode, &word, nullptr)), c.error) << c.says;
    EXPECT_NE(fault_text().find(c.says), std::string::npos) << fault_text();
  }
}

}  // namespace
}  // namespace tvx::device_tests
