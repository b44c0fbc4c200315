// Sessions driven from several threads at once, and what a destroyed session leaves behind.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <tbb/cache_aligned_allocator.h>

#include "core/generated_matrices.h"
#include "core/noise.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"
#include "support/tc_mode.h"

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

// The dynamic shared-memory attribute of k_fused is one value for the process: two sessions
// whose launches ask for different sizes, mining side by side, must not lower it under each
// other's launches. Each launch waits a while at its call, so the other thread's calls fall
// between a launcher's own.
TEST_F(Sessions, WithDifferentSharedSizesMineSideBySide) {
  const ScopedTcMode mode("dp4a");
  ASSERT_EQ(tvx_sim_set_schedule("random:28"), 0);
  tvx_sim_delay_launches(1000);
  // (2 + 4) 32 + 1248 and (4 + 8) 64 + 1248 bytes of dynamic shared memory.
  const ConfigSpec specs[] = {
      {.config_id = 1, .m = 16, .n = 16},
      {.config_id = 2, .noise_rank = 64, .m = 16, .n = 16, .tile_rows = 4, .tile_cols = 8,
       .rows = consecutive(4), .cols = consecutive(8)},
  };
  std::vector<std::thread> miners;
  for (const ConfigSpec& spec : specs) {
    miners.emplace_back([&spec] {
      const MiningSession s(linked_pack(), spec);
      ASSERT_TRUE(s.configured());
      ASSERT_EQ(s.install(caller_matrices(spec, spec.config_id)), TVX_OK);
      for (int round = 0; round < 24; ++round) {
        ASSERT_EQ(s.submit(0, 4), TVX_OK) << spec.config_id << " round " << round;
        tvx_poll_status status{};
        ASSERT_EQ(slots().session_poll(s.handle(), nullptr, &status), TVX_OK)
            << spec.config_id << " round " << round;
      }
    });
  }
  for (std::thread& t : miners) t.join();
}

// Each session's streams run kernels on worker threads whose fiber stacks are freed when the
// session goes; under AddressSanitizer a stack freed with its frames' marks poisons whatever
// the system maps there next. Many short sessions, then the allocations of the worker pool and
// of its allocator, must meet clean memory.
TEST_F(Sessions, ManyShortSessionsLeaveTheAllocatorsMemoryClean) {
  for (std::uint32_t round = 0; round < 24; ++round) {
    const ConfigSpec spec{.config_id = round + 1};
    const MiningSession s(linked_pack(), spec);
    ASSERT_TRUE(s.configured());
    ASSERT_EQ(s.install(caller_matrices(spec, round)), TVX_OK);
    ASSERT_EQ(s.submit(0, 4), TVX_OK);
    tvx_poll_status status{};
    ASSERT_EQ(slots().session_poll(s.handle(), nullptr, &status), TVX_OK);
  }
  std::vector<std::int8_t> stream(std::size_t(64) << 20);
  generate_stream_parallel(1, 0, stream);
  tbb::cache_aligned_allocator<char> allocator;
  for (const std::size_t bytes :
       {std::size_t(1) << 16, std::size_t(1) << 20, std::size_t(8) << 20}) {
    char* block = allocator.allocate(bytes);
    std::memset(block, 0x5A, bytes);
    EXPECT_EQ(block[bytes - 1], 0x5A);
    allocator.deallocate(block, bytes);
  }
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
