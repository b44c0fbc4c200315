// A kernel fault that poisons the process, as an illegal address inside a kernel does on a
// GPU: every session answers TVX_E_GPU from then on, a device reset does not help, and the
// last-error text names the fault, so a host can tell it (start a new process) from a
// failure that a new session mends.

#include <gtest/gtest.h>

#include <string>

#include "pack/entry/last_error.h"
#include "sim/runtime/devices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

const tvx_pack_vtable& slots() { return linked_pack().table; }

class StickyFault : public PackDeviceTest {
 protected:
  tvx_status poll(const MiningSession& s) const {
    tvx_poll_status status{};
    return slots().session_poll(s.handle(), nullptr, &status);
  }

  ConfigSpec spec{.m = 16, .n = 16};
};

TEST_F(StickyFault, EverySessionAnswersTheFaultAndTheTextNamesIt) {
  const MiningSession faulting(linked_pack(), spec), other(linked_pack(), spec);
  ASSERT_TRUE(faulting.configured());
  ASSERT_TRUE(other.configured());
  ASSERT_EQ(faulting.install(caller_matrices(spec, 1)), TVX_OK);
  ASSERT_EQ(other.install(caller_matrices(spec, 2)), TVX_OK);
  tvx_sim_fail_nth(TVX_SIM_OP_KERNEL, 1, gpu::error_illegal_address);
  ASSERT_EQ(faulting.submit(0, 2), TVX_OK);
  EXPECT_EQ(poll(faulting), TVX_E_GPU);
  EXPECT_EQ(linked_pack().last_error(),
            "poll: runtime error 700: an illegal memory access was encountered");
  // A device reset is what a host tries first; the fault outlives it.
  gpu::set_device(0);
  EXPECT_EQ(sim::device_reset(), gpu::error_illegal_address);
  EXPECT_EQ(other.submit(0, 2), TVX_E_GPU);
  EXPECT_EQ(linked_pack().last_error(),
            "create_job: runtime error 700: an illegal memory access was encountered");
  EXPECT_EQ(poll(other), TVX_E_GPU);
  EXPECT_EQ(linked_pack().last_error(),
            "poll: runtime error 700: an illegal memory access was encountered");
  std::uint64_t handle = 0;
  EXPECT_EQ(slots().session_create(0, nullptr, &handle), TVX_E_GPU);
  EXPECT_EQ(handle, 0u);
}

// A failure that does not poison the process leaves the text alone and the other session
// working.
TEST_F(StickyFault, ARefusedLaunchIsNoStickyFault) {
  const MiningSession refused(linked_pack(), spec), other(linked_pack(), spec);
  ASSERT_TRUE(refused.configured());
  ASSERT_TRUE(other.configured());
  ASSERT_EQ(refused.install(caller_matrices(spec, 1)), TVX_OK);
  ASSERT_EQ(other.install(caller_matrices(spec, 2)), TVX_OK);
  ASSERT_EQ(refused.submit(0, 2), TVX_OK);
  ASSERT_EQ(poll(refused), TVX_OK);
  pack::set_last_error("before");
  tvx_sim_fail_nth(TVX_SIM_OP_STREAM_SYNC, 1, gpu::error_launch_failure);
  EXPECT_EQ(poll(refused), TVX_E_GPU);
  EXPECT_EQ(linked_pack().last_error(), "before");
  EXPECT_EQ(other.submit(0, 2), TVX_OK);
  EXPECT_EQ(poll(other), TVX_OK);
}

}  // namespace
}  // namespace tvx::pack_test
