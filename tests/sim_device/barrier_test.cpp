// __syncthreads on the CPU device: a barrier every thread reaches passes; one that some thread
// can never reach, or threads at different barriers, end the kernel with a fault, never a hang.

#include <cstdint>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/sync_kernels.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

class BarrierTest : public DeviceTest {};

TEST_F(BarrierTest, EveryThreadPassesAUniformBarrier) {
  std::vector<std::uint32_t> out(64);
  ASSERT_EQ(finish(launch_barrier_use(BarrierUse::uniform, out.data(), nullptr)), 0);
  for (std::uint32_t passed : out) EXPECT_EQ(passed, 3u);
}

TEST_F(BarrierTest, DivergentBarriersFault) {
  struct Case {
    BarrierUse mode;
    const char* says;
  };
  const Case cases[] = {
      {BarrierUse::two_sites, "threads of the block wait at different barriers"},
      {BarrierUse::thread_exits_first, "exited while 7 threads wait for it at __syncthreads"},
      {BarrierUse::uneven_trip_counts, "has exited and can never arrive"},
  };
  for (const Case& c : cases) {
    tvx_sim_reset();
    // Which thread meets the fault first depends on the schedule; these are the texts of the
    // forward order.
    ASSERT_EQ(tvx_sim_set_schedule("forward"), 0);
    std::vector<std::uint32_t> out(64);
    EXPECT_EQ(finish(launch_barrier_use(c.mode, out.data(), nullptr)),
              tvx::sim::error_launch_failure);
    EXPECT_NE(fault_text().find(c.says), std::string::npos) << fault_text();
  }
}

}  // namespace
}  // namespace tvx::device_tests
