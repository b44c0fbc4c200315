// Admission of jobs against free device memory, and the arithmetic behind it.

#include <gtest/gtest.h>


#include "pack/session/device_estimate.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

TEST(DeviceEstimate, BufferSetNeed) {
  struct Case {
    ConfigSpec spec;
    std::uint64_t need;
  };
  // (m + 3n + 2h + 8)k + 4(wh + 8(max(cA, cB) + cA + cB)) + 1292 + (h + n)r
  const Case cases[] = {
      {ConfigSpec{}, 76 * 64 + 4 * (8 + 8 * 3) + 1292 + 18 * 32},
      // cA = ceil(1000 * 1000 / 1024) = 977, cB = ceil(3000 * 1000 / 1024) = 2930.
      {ConfigSpec{.k = 1000, .noise_rank = 64, .m = 1000, .n = 3000},
       std::uint64_t(1000 + 9000 + 4 + 8) * 1000 + 4 * (8 + 8 * (2930 + 977 + 2930)) + 1292 +
           3002 * 64},
      // Every term in 64 bits: far beyond 2^32.
      {ConfigSpec{.k = 65536,
                  .noise_rank = 1024,
                  .m = 1u << 24,
                  .n = 1u << 24,
                  .tile_rows = 16,
                  .tile_cols = 16},
       (std::uint64_t(4) << 24) * 65536 + 4 * (256 + 8 * 3 * (std::uint64_t(1) << 30)) +
           (std::uint64_t(40) * 65536) + 1292 + ((std::uint64_t(1) << 24) + 16) * 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::buffer_set_need(make_config(c.spec)), c.need) << c.spec.m;
  }
}

TEST(DeviceEstimate, MaxJobs) {
  constexpr std::uint64_t gib = std::uint64_t(1) << 30;
  EXPECT_EQ(pack::max_jobs(8 * gib, gib), 7u);
  // The reserve is at least 256 MiB.
  EXPECT_EQ(pack::max_jobs(gib, 1), gib - (gib / 4));
  EXPECT_EQ(pack::max_jobs(256 << 20, 1), 0u);
  EXPECT_EQ(pack::max_jobs(100, 1), 0u);
  EXPECT_EQ(pack::max_jobs(std::uint64_t(1) << 40, 1), 0xFFFFFFFFu);
  EXPECT_EQ(pack::max_jobs(8 * gib, 0), 0xFFFFFFFFu);
}

class Admission : public PackDeviceTest {
 protected:
  TestSession session{linked_pack()};
};

TEST_F(Admission, AJobNeedsTwiceTheSetEstimateInFreeMemory) {
  const ConfigSpec spec;
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const std::uint64_t bytes = 2 * pack::buffer_set_need(make_config(spec));
  struct Case {
    std::uint64_t free;
    tvx_status status;
    std::uint64_t job_id;
  };
  for (const Case c : {Case{bytes - 1, TVX_E_SPACE, 0}, Case{bytes, TVX_OK, 1},
                       Case{0, TVX_E_SPACE, 0}, Case{bytes + 1, TVX_OK, 2}}) {
    ASSERT_EQ(tvx_sim_set_free_memory(0, c.free), 0);
    tvx_job_ticket ticket;
    EXPECT_EQ(session.create_job(make_job(1), ticket), c.status) << c.free;
    EXPECT_EQ(ticket.job_id, c.job_id) << c.free;
    EXPECT_EQ(ticket.device_bytes, bytes) << c.free;
    EXPECT_EQ(ticket.streams, 2u) << c.free;
    tvx_sim_reset();
  }
}

// Device memory of one buffer set as its buffers are listed: A, B, strip scratch, two copies
// of the offsets, pair lists, trigger count, keys and target, tile items.
std::uint64_t buffer_set_bytes(const ConfigSpec& s) {
  const std::uint64_t m = s.m, n = s.n, k = s.k, r = s.noise_rank, h = s.tile_rows,
                      w = s.tile_cols;
  return m * k + n * k + (r * h + k * h) + (w * r + w * k) + 2 * (4 * h + 4 * w) + 2 * 8 * k + 4 +
         3 * 32 + 65536 * 24;
}

std::uint64_t used_memory() {
  std::size_t free = 0, total = 0;
  EXPECT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  return total - free;
}

// A configuration allocates exactly two buffer sets; installing matrices adds the slab and the
// noise scratch. The estimate is a formula of its own, not a sum of the buffers: it leaves out
// the 1.5 MiB of tile items and counts B^T three times, so a job's charge of two estimates
// falls short of what the session holds for small shapes and exceeds it for wide ones.
TEST_F(Admission, TheEstimateAgainstWhatASessionAllocates) {
  struct Case {
    ConfigSpec spec;
    bool charge_covers_session;
  };
  const Case cases[] = {
      {ConfigSpec{}, false},
      {ConfigSpec{.k = 1024, .noise_rank = 64, .m = 256, .n = 512}, false},
      {ConfigSpec{.k = 4096, .noise_rank = 128, .m = 16, .n = 4096}, true},
      {ConfigSpec{.k = 256, .noise_rank = 256, .m = 4096, .n = 16, .tile_rows = 16,
                  .tile_cols = 16, .rows = consecutive(16), .cols = consecutive(16)},
       false},
  };
  const std::uint64_t before = used_memory();
  for (const Case& c : cases) {
    const ConfigSpec& s = c.spec;
    SCOPED_TRACE(testing::Message() << "m " << s.m << " n " << s.n << " k " << s.k);
    ASSERT_EQ(session.configure(s), TVX_OK);
    EXPECT_EQ(used_memory() - before, 2 * buffer_set_bytes(s));
    const MinedMatrices x = caller_matrices(s, 1);
    ASSERT_EQ(linked_pack().set_matrices(session.handle(), x.a.data(), x.bt.data(), s.m, s.n,
                                         s.k, x.a_key.data(), x.bt_key.data()),
              TVX_OK);
    ASSERT_TRUE(pack::find_session(session.handle())->slab.valid);
    const std::uint64_t session_bytes = used_memory() - before;
    EXPECT_GE(session_bytes, 2 * buffer_set_bytes(s) + (std::uint64_t(s.m) + s.n) * s.k);
    EXPECT_EQ(2 * pack::buffer_set_need(make_config(s)) >= session_bytes,
              c.charge_covers_session);
  }
}

TEST_F(Admission, DeviceInfoReportsTheFreeMemoryAsRead) {
  ASSERT_EQ(tvx_sim_set_free_memory(0, 12345), 0);
  tvx_device_info info;
  ASSERT_EQ(linked_pack().table.session_device_info(session.handle(), &info), TVX_OK);
  EXPECT_EQ(info.free_bytes, 12345u);
  EXPECT_EQ(info.total_bytes, std::uint64_t(8) << 30);
}

// Run by ctest with TVX_SIM_TOTAL_MEMORY=314572800: a 300 MiB device keeps its 256 MiB reserve
// and leaves 46137344 bytes for jobs.
class SmallDevice : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    gpu::DeviceProperties properties{};
    ASSERT_EQ(gpu::get_device_properties(&properties, 0), gpu::success);
    if (properties.total_global_memory != 314572800) {
      GTEST_SKIP() << "needs a device of 300 MiB (TVX_SIM_TOTAL_MEMORY=314572800)";
    }
  }
  TestSession session{linked_pack()};
};

TEST_F(SmallDevice, SuggestsFewerJobsWhenFewerFit) {
  struct Case {
    std::uint32_t n;  // 0: unconfigured, 1 GiB a job
    std::uint32_t max_jobs, suggested_jobs;
  };
  // With k = 1024, m = 16 and 2 x 4 tiles a set's estimate is 3168n + 30572 bytes.
  for (const Case c : {Case{0, 0, 0}, Case{10000, 1, 1}, Case{6000, 2, 2}, Case{4000, 3, 3},
                       Case{3200, 4, 4}, Case{2600, 5, 4}}) {
    if (c.n != 0) {
      ASSERT_EQ(session.configure(ConfigSpec{.k = 1024, .n = c.n}), TVX_OK) << c.n;
    }
    tvx_device_info info;
    ASSERT_EQ(linked_pack().table.session_device_info(session.handle(), &info), TVX_OK);
    EXPECT_EQ(info.total_bytes, 314572800u);
    EXPECT_EQ(info.max_jobs, c.max_jobs) << c.n;
    EXPECT_EQ(info.suggested_jobs, c.suggested_jobs) << c.n;
  }
}

}  // namespace
}  // namespace tvx::pack_test
