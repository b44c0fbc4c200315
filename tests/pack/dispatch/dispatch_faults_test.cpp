// Failures injected into the CPU device at each runtime call a submit's dispatch makes: the
// status it answers, that the session goes on working and that nothing leaks.

#include <gtest/gtest.h>

#include <string>

#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/tc_mode.h"

namespace tvx::pack_test {
namespace {

struct Fault {
  std::string name;
  tvx_sim_op op;
  unsigned n;  // counted from the job's creation
  tvx_status status;
};

class DispatchFaults : public PackDeviceTest {
 protected:
  // Each fault fails one submit of `count` work indices; the next submit and poll work.
  void run(const MiningSession& s, std::uint32_t count, const Fault& fault) {
    SCOPED_TRACE(fault.name);
    // A new device context, so the launcher reads the device's properties again.
    tvx_sim_reset();
    tvx_sim_fail_nth(fault.op, fault.n, gpu::error_launch_failure);
    EXPECT_EQ(s.submit(0, count, 2), fault.status);
    tvx_sim_reset();
    tvx_poll_status status{};
    EXPECT_EQ(linked_pack().table.session_poll(s.handle(), nullptr, &status), TVX_OK);
    const std::uint32_t done = status.batches_done;
    EXPECT_EQ(s.submit(0, count, 2), TVX_OK);
    EXPECT_EQ(s.poll().batches_done, done + 1);
  }

  ConfigSpec spec{.m = 16, .n = 16};
};

// The job's creation selects the device first, then the submit selects it (call 2) and
// resets the set's hit count; the launcher selects it once more (call 3) and reads the
// device's properties.
TEST_F(DispatchFaults, CallerMatrices) {
  const MiningSession s(linked_pack(), spec);
  ASSERT_TRUE(s.configured());
  ASSERT_EQ(s.install(caller_matrices(spec, 1)), TVX_OK);
  const Fault common[] = {
      {"upload of the A noise key", TVX_SIM_OP_COPY, 1, TVX_E_GPU},
      {"upload of the B^T noise key", TVX_SIM_OP_COPY, 2, TVX_E_GPU},
      {"upload of the row offsets", TVX_SIM_OP_COPY, 3, TVX_E_GPU},
      {"upload of the column offsets", TVX_SIM_OP_COPY, 4, TVX_E_GPU},
      {"upload of the items", TVX_SIM_OP_COPY, 5, TVX_E_GPU},
      {"launcher's device selection", TVX_SIM_OP_SET_DEVICE, 3, TVX_E_GPU},
      {"launcher's property query", TVX_SIM_OP_PROPERTIES, 1, TVX_E_GPU},
  };
  for (const char* mode : {"dp4a", "mma"}) {
    SCOPED_TRACE(mode);
    const ScopedTcMode tc_mode(mode);
    for (const Fault& fault : common) run(s, 2, fault);
    const bool tensor_cores = std::string(mode) != "dp4a";
    // The tensor-core launchers hand a failed launch over to the next kernel.
    run(s, 2, {"launch", TVX_SIM_OP_LAUNCH, 1, tensor_cores ? TVX_OK : TVX_E_GPU});
  }
}

// A kernel that faults on the device surfaces at the poll, not at the submit.
TEST_F(DispatchFaults, AFaultingKernelIsTheNextPollsGpuStatus) {
  const MiningSession s(linked_pack(), spec);
  ASSERT_TRUE(s.configured());
  ASSERT_EQ(s.install(caller_matrices(spec, 1)), TVX_OK);
  tvx_sim_fail_nth(TVX_SIM_OP_KERNEL, 1, gpu::error_illegal_address);
  ASSERT_EQ(s.submit(0, 2), TVX_OK);
  tvx_poll_status status{};
  EXPECT_EQ(linked_pack().table.session_poll(s.handle(), nullptr, &status), TVX_E_GPU);
  tvx_sim_reset();
  EXPECT_EQ(s.submit(0, 2), TVX_OK);
  // The failed poll left the faulted batch pending; this one counts it too.
  EXPECT_EQ(s.poll().batches_done, 2u);
}

// Two work indices; per index: wait for the set, upload A and B, two pair lists, the keys,
// the offsets and the items, then the launch.
TEST_F(DispatchFaults, GeneratedMatrices) {
  const ScopedTcMode tc_mode("dp4a");
  const MiningSession s(linked_pack(), spec);
  ASSERT_TRUE(s.configured());
  const Fault faults[] = {
      {"wait before the first index", TVX_SIM_OP_STREAM_SYNC, 1, TVX_E_GPU},
      {"wait before the second index", TVX_SIM_OP_STREAM_SYNC, 2, TVX_E_GPU},
      {"upload of A", TVX_SIM_OP_COPY, 1, TVX_E_GPU},
      {"upload of B", TVX_SIM_OP_COPY, 2, TVX_E_GPU},
      {"pairs of A", TVX_SIM_OP_LAUNCH, 1, TVX_E_GPU},
      {"pairs of B^T", TVX_SIM_OP_LAUNCH, 2, TVX_E_GPU},
      {"upload of the A noise key", TVX_SIM_OP_COPY, 3, TVX_E_GPU},
      {"upload of the items", TVX_SIM_OP_COPY, 7, TVX_E_GPU},
      {"launch", TVX_SIM_OP_LAUNCH, 3, TVX_E_GPU},
      {"upload of the second index's A", TVX_SIM_OP_COPY, 8, TVX_E_GPU},
      {"second index's launch", TVX_SIM_OP_LAUNCH, 6, TVX_E_GPU},
  };
  for (const Fault& fault : faults) run(s, 2, fault);
}

}  // namespace
}  // namespace tvx::pack_test
