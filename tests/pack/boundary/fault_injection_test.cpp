// Failures of the device, injected into the CPU device inside the pack: what each slot
// answers, what it leaves behind, and that the session stays usable.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// Makes chosen calls to the simulated device fail while a pack operation runs, then checks the
// status, the messages and the memory left behind. The tests share a fixture whose session keeps
// its configuration and matrices between the rounds of a loop unless a round sets them up again. A
// fault on the nth call is armed after that setup, because the simulator counts from the moment of
// arming. The simulator is reset before the session is used again, so a fault that never fired
// cannot disturb the recovery checks.
const tvx_pack_vtable& slots() { return linked_pack().table; }

bool configured(const TestSession& session) {
  tvx_job_ticket ticket;
  return session.create_job(make_job(1), ticket) == TVX_OK;
}

class FaultInjection : public PackDeviceTest {
 public:
  tvx_status set_matrices() {
    return linked_pack().set_matrices(session.handle(), a.data(), b.data(), spec.m, spec.n, spec.k,
                                      key.data(), key.data());
  }
  // Gives access to slab and scratch fields that the tests check directly. The lookup is
  // dereferenced at once, so the session must still be registered.
  pack::Session& state() { return *pack::find_session(session.handle()); }

  // With k at 64, the two slab halves take (24 + 40) * 64 = 4096 bytes, the figure in the expected
  // messages. The matrices below repeat these sizes and must change with them.
  ConfigSpec spec{.m = 24, .n = 40};
  TestSession session{linked_pack()};
  std::vector<std::int8_t> a = matrix_bytes(24 * 64, 1), b = matrix_bytes(40 * 64, 2);
  b3::Bytes32 key = test_key(5);
};

TEST_F(FaultInjection, ConfigureReleasesEverythingWhenABufferSetCannotBeMade) {
  struct Case {
    tvx_sim_op op;
    int error;
  };
  for (const Case c : {Case{TVX_SIM_OP_MALLOC, gpu::error_memory_allocation},
                       Case{TVX_SIM_OP_HOST_ALLOC, gpu::error_memory_allocation},
                       Case{TVX_SIM_OP_COPY, gpu::error_launch_failure},
                       Case{TVX_SIM_OP_MEMSET, gpu::error_launch_failure}}) {
    // Every call of the operation that configure makes, until one more than it makes.
    unsigned n = 1;
    // Once n exceeds the calls that configure makes, the fault does not fire, configure succeeds
    // and the break ends the loop. With four calls, rounds 1 to 4 fail and n stops at 5.
    for (;; ++n) {
      // This configure runs without a fault and gives the session buffers to lose. The zero counts
      // below therefore cover the former configuration as well as the half-made new one.
      ASSERT_EQ(session.configure(spec), TVX_OK);
      ASSERT_EQ(tvx_sim_fail_nth(c.op, n, c.error), 0);
      const tvx_status status = session.configure(spec);
      tvx_sim_reset();
      if (status == TVX_OK) break;
      // Copy and memset faults are injected as launch failures, yet configure answers them as out
      // of memory too.
      EXPECT_EQ(status, TVX_E_NOMEM) << "op " << c.op << " call " << n;
      EXPECT_FALSE(configured(session)) << "op " << c.op << " call " << n;
      EXPECT_EQ(tvx_sim_live_allocations(), 0) << "op " << c.op << " call " << n;
      EXPECT_EQ(tvx_sim_live_streams(), 0) << "op " << c.op << " call " << n;
    }
    // n ends one above the number of calls, so more than 2 means at least two calls.
    EXPECT_GT(n, 2u) << "each buffer set makes its own calls of op " << c.op;
    EXPECT_TRUE(configured(session));
  }
}

TEST_F(FaultInjection, ConfigureThatCannotSelectTheDeviceKeepsTheFormerConfiguration) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  tvx_job_ticket ticket;
  ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
  // Selection has to fail before configure gives up any old state, or the ticket made above would
  // no longer be accepted.
  tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device);
  EXPECT_EQ(session.configure(ConfigSpec{.config_id = 2}), TVX_E_GPU);
  tvx_sim_reset();
  // The job is still registered under the former configuration.
  EXPECT_EQ(slots().session_submit(session.handle(), &ticket), TVX_OK);
}

TEST_F(FaultInjection, ASlabThatCannotBeAllocatedFallsBackAndSaysSo) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const int configured_allocations = tvx_sim_live_allocations();
  // The first allocation of the install is slab A, the second slab B^T.
  for (const unsigned n : {1u, 2u}) {
    // The second round needs no new configure: the first fallback left no slab memory, so the
    // install allocates both halves afresh.
    tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, n, gpu::error_memory_allocation);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set_matrices(), TVX_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tvx pack: noisy-slab allocation failed (4096 bytes); using on-the-fly "
              "projection\n");
    tvx_sim_reset();
    EXPECT_FALSE(state().slab.valid);
    EXPECT_FALSE(state().slab.allocated);
    // In the second round the A half already existed when B^T failed, so this shows that it was
    // given back.
    EXPECT_FALSE(state().slab.a);
    EXPECT_EQ(tvx_sim_live_allocations(), configured_allocations);
  }
  // New seeds alone can build the slab now, because the matrices installed during the fallback are
  // still held.
  EXPECT_EQ(linked_pack().set_seeds(session.handle(), key.data(), key.data()), TVX_OK);
  EXPECT_TRUE(state().slab.valid);
}

TEST_F(FaultInjection, TooLittleFreeMemoryFallsBackAndSaysSo) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const std::uint64_t need = (24 + 40) * 64;
  // One byte short, 4095 against 4096, which tests the comparison at its edge.
  tvx_sim_set_free_memory(0, need - 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_matrices(), TVX_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tvx pack: noisy-slab precompute needs 4096 bytes (free 4095); using on-the-fly "
            "projection\n");
  EXPECT_EQ(linked_pack().last_error(), "precompute needs 4096 bytes; falling back");
  EXPECT_FALSE(state().slab.valid);
  EXPECT_FALSE(state().slab.allocated);
  EXPECT_EQ(state().slab.need, need);
  // Still short: the keys are taken, the slab is not built.
  ::testing::internal::CaptureStderr();
  // Unlike set_matrices, which falls back and succeeds, set_seeds reports the missing slab as an
  // error.
  EXPECT_EQ(linked_pack().set_seeds(session.handle(), key.data(), key.data()), TVX_E_GPU);
  ::testing::internal::GetCapturedStderr();
  tvx_sim_reset();
  EXPECT_EQ(linked_pack().set_seeds(session.handle(), key.data(), key.data()), TVX_OK);
  EXPECT_TRUE(state().slab.valid);
}

TEST_F(FaultInjection, ASlabThatCannotBeBuiltIsReleased) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const int configured_allocations = tvx_sim_live_allocations();
  struct Case {
    std::string name;
    tvx_sim_op op;
    unsigned n;
  };
  // The install uploads two matrices and launches two pair lists per set before the slab's
  // work; the slab allocates its two halves before the identity rows and the factor buffer,
  // which a failure of their own leaves unallocated and later failures keep.
  for (const Case& c :
       {Case{"identity rows", TVX_SIM_OP_MALLOC, 3}, Case{"factor buffer", TVX_SIM_OP_MALLOC, 4},
        Case{"identity upload", TVX_SIM_OP_COPY, 5}, Case{"factor rows of A", TVX_SIM_OP_LAUNCH, 5},
        Case{"noisy B^T", TVX_SIM_OP_LAUNCH, 8}}) {
    // Four uploads, two matrices to each of two sets, come before the identity upload, which makes
    // it copy 5. Four pair launches likewise put the slab's first launch at 5.
    tvx_sim_fail_nth(c.op, c.n, gpu::error_launch_failure);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set_matrices(), TVX_OK) << c.name;
    // Both halves are already allocated when these faults strike, so the text speaks of the build,
    // even in the two MALLOC cases.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tvx pack: noisy-slab build failed; using on-the-fly projection\n")
        << c.name;
    tvx_sim_reset();
    EXPECT_FALSE(state().slab.valid) << c.name;
    EXPECT_FALSE(state().slab.allocated) << c.name;
    if (c.op == TVX_SIM_OP_MALLOC || c.op == TVX_SIM_OP_COPY) {
      EXPECT_EQ(state().noise_scratch.capacity, 0u) << c.name;
    }
    // The two extra allocations allowed for are the identity rows and the factor buffer, which may
    // outlive a failed build; the slab halves may not.
    EXPECT_LE(tvx_sim_live_allocations(), configured_allocations + 2) << c.name;
  }
  EXPECT_EQ(set_matrices(), TVX_OK);
  EXPECT_TRUE(state().slab.valid);
}

struct GpuFailure {
  std::string name;
  tvx_sim_op op;
  unsigned n;
  std::function<tvx_status(FaultInjection&)> call;
  tvx_status recovered;  // what the same call answers once the device works again
};

TEST_F(FaultInjection, DeviceFailuresAreGpuStatusesAndTheSessionStaysUsable) {
  const auto submit = [](FaultInjection& t) {
    tvx_job_ticket ticket;
    // create_job selects the device as well, so the selection inside session_submit is the second
    // one and its table row uses n = 2.
    if (const tvx_status s = t.session.create_job(make_job(1), ticket)) return s;
    return slots().session_submit(t.session.handle(), &ticket);
  };
  const auto poll = [](FaultInjection& t) {
    tvx_poll_status status;
    return slots().session_poll(t.session.handle(), nullptr, &status);
  };
  const auto create_job = [](FaultInjection& t) {
    tvx_job_ticket ticket;
    return t.session.create_job(make_job(1), ticket);
  };
  const auto device_info = [](FaultInjection& t) {
    tvx_device_info info;
    return slots().session_device_info(t.session.handle(), &info);
  };
  const auto create = [](FaultInjection&) {
    // Starting from 99 shows that a failed create writes zero to the handle. A session that does
    // get created is destroyed here, so repeated calls leave none behind.
    std::uint64_t handle = 99;
    const tvx_status status = slots().session_create(0, nullptr, &handle);
    EXPECT_EQ(handle == 0, status != TVX_OK);
    if (status == TVX_OK) slots().session_destroy(handle);
    return status;
  };
  const auto configure = [](FaultInjection& t) { return t.session.configure(t.spec); };
  const auto set_matrices = [](FaultInjection& t) { return t.set_matrices(); };
  const auto set_seeds = [](FaultInjection& t) {
    return linked_pack().set_seeds(t.session.handle(), t.key.data(), t.key.data());
  };
  const auto set_b = [](FaultInjection& t) {
    return linked_pack().set_b(t.session.handle(), t.b.data(), t.spec.n, t.spec.k);
  };
  // Where a step repeats for each buffer set, n picks the set. set_matrices makes four copies, so
  // copy 1 is A to set 0 and copy 4 is B to set 1.
  const GpuFailure cases[] = {
      {"create: device selection", TVX_SIM_OP_SET_DEVICE, 1, create, TVX_OK},
      {"create: properties", TVX_SIM_OP_PROPERTIES, 1, create, TVX_OK},
      {"configure: device selection", TVX_SIM_OP_SET_DEVICE, 1, configure, TVX_OK},
      {"create_job: device selection", TVX_SIM_OP_SET_DEVICE, 1, create_job, TVX_OK},
      {"submit: device selection", TVX_SIM_OP_SET_DEVICE, 2, submit, TVX_OK},
      {"submit: trigger count reset", TVX_SIM_OP_MEMSET, 1, submit, TVX_OK},
      {"poll: device selection", TVX_SIM_OP_SET_DEVICE, 1, poll, TVX_OK},
      {"poll: wait for set 0", TVX_SIM_OP_STREAM_SYNC, 1, poll, TVX_OK},
      {"poll: wait for set 1", TVX_SIM_OP_STREAM_SYNC, 2, poll, TVX_OK},
      {"poll: trigger count of set 0", TVX_SIM_OP_COPY, 1, poll, TVX_OK},
      {"poll: trigger count of set 1", TVX_SIM_OP_COPY, 2, poll, TVX_OK},
      {"device_info: device selection", TVX_SIM_OP_SET_DEVICE, 1, device_info, TVX_OK},
      {"device_info: properties", TVX_SIM_OP_PROPERTIES, 1, device_info, TVX_OK},
      {"set_matrices: draining the streams", TVX_SIM_OP_STREAM_SYNC, 1, set_matrices, TVX_OK},
      {"set_matrices: device selection", TVX_SIM_OP_SET_DEVICE, 1, set_matrices, TVX_OK},
      {"set_matrices: upload of A to set 0", TVX_SIM_OP_COPY, 1, set_matrices, TVX_OK},
      {"set_matrices: upload of B to set 1", TVX_SIM_OP_COPY, 4, set_matrices, TVX_OK},
      {"set_matrices: pairs of set 0", TVX_SIM_OP_LAUNCH, 1, set_matrices, TVX_OK},
      {"set_matrices: pairs of set 1", TVX_SIM_OP_LAUNCH, 4, set_matrices, TVX_OK},
      {"set_seeds: device selection", TVX_SIM_OP_SET_DEVICE, 1, set_seeds, TVX_OK},
      {"set_seeds: pairs", TVX_SIM_OP_LAUNCH, 2, set_seeds, TVX_OK},
      {"set_b: device selection", TVX_SIM_OP_SET_DEVICE, 1, set_b, TVX_OK},
      {"set_b: upload", TVX_SIM_OP_COPY, 2, set_b, TVX_OK},
      {"set_b: wait after the upload", TVX_SIM_OP_STREAM_SYNC, 4, set_b, TVX_OK},
  };
  for (const GpuFailure& c : cases) {
    // Setting up anew for each row keeps its call counts independent of what the previous row
    // broke.
    ASSERT_EQ(session.configure(spec), TVX_OK);
    ASSERT_EQ(this->set_matrices(), TVX_OK);
    tvx_sim_fail_nth(c.op, c.n, gpu::error_launch_failure);
    EXPECT_EQ(c.call(*this), TVX_E_GPU) << c.name;
    tvx_sim_reset();
    // Repeats the same call with no configure in between, so lasting damage to the session would
    // show here.
    EXPECT_EQ(c.call(*this), c.recovered) << c.name;
  }
}

TEST_F(FaultInjection, DevicesOfAnotherComputeCapabilityAreUnsupported) {
  struct Capability {
    int major, minor;
  };
  // 12.1 has the major number 12 itself, so a check of the major number alone could not refuse it
  // without refusing 12.0 as well.
  for (const Capability c : {Capability{11, 0}, Capability{12, 1}, Capability{13, 0}}) {
    ASSERT_EQ(tvx_sim_set_compute_capability(0, c.major, c.minor), 0);
    std::uint64_t handle = 99;
    EXPECT_EQ(slots().session_create(0, nullptr, &handle), TVX_E_UNSUPPORTED)
        << c.major << "." << c.minor;
    EXPECT_EQ(handle, 0u);
    tvx_sim_reset();
  }
}

}  // namespace
}  // namespace tvx::pack_test
