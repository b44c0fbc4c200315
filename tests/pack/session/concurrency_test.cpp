// Sessions driven from several threads at once, and what a destroyed session leaves behind.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/noise.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

const tvx_pack_vtable& slots() { return linked_pack().table; }

class Sessions : public PackDeviceTest {};

// One thread's life of a session: its own shape, matrices and keys, checked on the device.
void drive_session(std::uint32_t worker, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    const std::uint32_t m = 16 + worker, n = 24 + 2 * worker, k = worker % 2 ? 48 : 40;
    const ConfigSpec spec{.config_id = 100 * worker + std::uint32_t(round), .k = k, .m = m, .n = n};
    TestSession session{linked_pack()};
    ASSERT_EQ(session.configure(spec), TVX_OK);
    const auto a = matrix_bytes(std::size_t(m) * k, worker * 10 + round);
    const auto b = matrix_bytes(std::size_t(n) * k, worker * 10 + round + 5);
    const b3::Bytes32 a_key = test_key(std::uint8_t(worker)), bt_key = test_key(99);
    ASSERT_EQ(linked_pack().set_matrices(session.handle(), a.data(), b.data(), m, n, k,
                                         a_key.data(), bt_key.data()),
              TVX_OK);
    const pack::Session& state = *pack::find_session(session.handle());
    ASSERT_TRUE(state.slab.valid);
    EXPECT_EQ(read_device<std::int8_t>(state.slab.a.get(), a.size()),
              reference_noisy(a, m, k, 32, a_key, kANoiseLabel));
    EXPECT_EQ(read_device<std::int8_t>(state.slab.bt.get(), b.size()),
              reference_noisy(b, n, k, 32, bt_key, kBtNoiseLabel));
    tvx_job_ticket ticket;
    ASSERT_EQ(session.create_job(make_job(spec.config_id), ticket), TVX_OK);
    EXPECT_EQ(ticket.job_id, 1u);
    tvx_poll_status status;
    EXPECT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_OK);
    EXPECT_EQ(session.destroy(), TVX_OK);
  }
}

TEST_F(Sessions, OnDifferentThreadsDoNotInterfere) {
  std::vector<std::thread> workers;
  for (std::uint32_t w = 0; w < 4; ++w) workers.emplace_back(drive_session, w, 3);
  for (std::thread& t : workers) t.join();
}

TEST_F(Sessions, DestroyReleasesEveryStreamAndAllocation) {
  TestSession session{linked_pack()};
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  EXPECT_EQ(tvx_sim_live_streams(), 2);
  const auto a = matrix_bytes(16 * 64, 1);
  const b3::Bytes32 key = test_key(1);
  ASSERT_EQ(linked_pack().set_matrices(session.handle(), a.data(), a.data(), 16, 16, 64, key.data(),
                                       key.data()),
            TVX_OK);
  ASSERT_TRUE(pack::find_session(session.handle())->slab.valid);
  ASSERT_EQ(session.destroy(), TVX_OK);
  EXPECT_EQ(pack::find_session(session.handle()), nullptr);
  EXPECT_EQ(tvx_sim_live_streams(), 0);
  EXPECT_EQ(tvx_sim_live_events(), 0);
  EXPECT_EQ(tvx_sim_live_allocations(), 0);
}

}  // namespace
}  // namespace tvx::pack_test
