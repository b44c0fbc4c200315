// The k_tcg launcher: its refusals, each failure and its text, the per-thread device check (per
// device context) and the per-thread tensor maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gemm/gemm_problem.h"
#include "sim/runtime/devices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

namespace tg = tc_gemm;

// The arguments that matter to the checks; the defaults launch all four blocks of the problem.
struct Call {
  const std::int8_t* a;
  const std::int8_t* bt;
  std::uint32_t m = 256, n = 512, k = 128, r = 128;
  const std::uint8_t* key;
  const std::uint8_t* target;
  std::uint64_t first = 0, count = 4;
};

// What a call on its own new host thread answered: on a new thread the device checks run
// again, whatever the test's thread did before.
struct Answer {
  int result;
  std::string text;
};

template <class F>
Answer on_new_thread(F f) {
  Answer answer;
  std::thread([&] {
    answer.result = f();
    answer.text = tg::error_text();
  }).join();
  return answer;
}

class TcgLauncher : public PackDeviceTest {
 protected:
  TcgLauncher() {
    EXPECT_EQ(counter_.allocate(4), gpu::success);
    EXPECT_EQ(area_.allocate(8 * sizeof(tvx_trigger)), gpu::success);
  }

  Call call() const {
    return Call{.a = problem_.slab_a(),
                .bt = problem_.slab_bt(),
                .key = problem_.jackpot_key().data(),
                .target = target_.data()};
  }

  // Launches with the all-0xFF target, so every computed tile counts.
  int launch(const Call& c) const {
    EXPECT_EQ(gpu::memset(counter_.get(), 0, 4), gpu::success);
    return tg::launch_tcg(0, nullptr, c.a, c.bt, c.m, c.n, c.k, c.r, c.key, c.target, c.first,
                          c.count, 1, 2, nullptr, area_.as<tvx_trigger>(),
                          counter_.as<std::uint32_t>(), 8);
  }

  std::uint32_t hits() const {
    EXPECT_EQ(gpu::device_synchronize(), gpu::success);
    return read_device<std::uint32_t>(counter_.get(), 1)[0];
  }

  const GemmProblem problem_{{256, 512, 128, 128}};
  const b3::Bytes32 target_ = all_ones();
  pack::DeviceBuffer counter_, area_;
};

TEST_F(TcgLauncher, RefusesBadArgumentsWithoutLaunching) {
  struct Case {
    const char* what;
    void (*change)(Call&);
  };
  const Case cases[] = {
      {"null A slab", [](Call& c) { c.a = nullptr; }},
      {"null B^T slab", [](Call& c) { c.bt = nullptr; }},
      {"null key", [](Call& c) { c.key = nullptr; }},
      {"null target", [](Call& c) { c.target = nullptr; }},
      {"no blocks asked for", [](Call& c) { c.count = 0; }},
      {"m below one block row", [](Call& c) { c.m = 127; }},
      {"n below one block column", [](Call& c) { c.n = 255; }},
      {"first + count past the blocks", [](Call& c) { c.first = 2, c.count = 3; }},
      {"first past the blocks", [](Call& c) { c.first = 5, c.count = 1; }},
      {"first + count wrapping", [](Call& c) { c.first = ~0ull, c.count = 2; }},
      {"rank 0", [](Call& c) { c.r = 0; }},
      {"rank not a multiple of 128", [](Call& c) { c.r = 192; }},
  };
  ASSERT_EQ(launch(call()), tg::tcg_ok);
  ASSERT_EQ(hits(), 1024u);
  const std::string text = tg::error_text();
  for (const Case& c : cases) {
    Call bad = call();
    c.change(bad);
    EXPECT_EQ(launch(bad), tg::tcg_invalid) << c.what;
    EXPECT_EQ(hits(), 0u) << c.what;
    EXPECT_EQ(tg::error_text(), text) << c.what;
  }
}

TEST_F(TcgLauncher, ALaunchOfTheLastBlocksIsAccepted) {
  Call last = call();
  last.first = 2, last.count = 2;
  EXPECT_EQ(launch(last), tg::tcg_ok);
  EXPECT_EQ(hits(), 512u);
}

TEST_F(TcgLauncher, RefusesADeviceBelowComputeCapabilityEight) {
  ASSERT_EQ(tvx_sim_set_compute_capability(0, 7, 5), 0);
  const Answer answer = on_new_thread([&] { return launch(call()); });
  EXPECT_EQ(answer.result, tg::tcg_invalid);
  EXPECT_EQ(answer.text, "needs sm_80+ and 101376 bytes of shared memory");
}

TEST_F(TcgLauncher, RefusesADeviceWithLessOptInSharedMemory) {
  ASSERT_EQ(tvx_sim_set_shared_memory_optin(0, 101376 - 128), 0);
  const Answer answer = on_new_thread([&] { return launch(call()); });
  EXPECT_EQ(answer.result, tg::tcg_invalid);
  EXPECT_EQ(answer.text, "needs sm_80+ and 101376 bytes of shared memory");
}

TEST_F(TcgLauncher, ReportsEachFailureAndWorksAgainAfterIt) {
  struct Case {
    const char* what;
    void (*arm)();
    void (*change)(Call&);
    std::string text;
  };
  const Case cases[] = {
      {"property query",
       [] { tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_invalid_device); }, [](Call&) {},
       "device properties failed"},
      // 8.6 passes the checks, but the kernel is built for 12.0 only.
      {"shared-memory attribute", [] { tvx_sim_set_compute_capability(0, 8, 6); }, [](Call&) {},
       std::string("shared attr: ") + gpu::get_error_string(gpu::error_no_kernel_image)},
      {"encoding a row stride that is not a multiple of 16", [] {}, [](Call& c) { c.k = 120; },
       "cuTensorMapEncodeTiled failed (1)"},
      {"encoding a misaligned slab", [] {}, [](Call& c) { c.bt += 8; },
       "cuTensorMapEncodeTiled failed (1)"},
      {"launch", [] { tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, 1, gpu::error_launch_out_of_resources); },
       [](Call&) {},
       std::string("launch: ") + gpu::get_error_string(gpu::error_launch_out_of_resources)},
  };
  for (const Case& c : cases) {
    const Answer answer = on_new_thread([&] {
      c.arm();
      Call failing = call();
      c.change(failing);
      return launch(failing);
    });
    EXPECT_EQ(answer.result, tg::tcg_failed) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
    EXPECT_EQ(hits(), 0u) << c.what;
    tvx_sim_reset();
    EXPECT_EQ(gpu::get_last_error(), gpu::success);
    EXPECT_EQ(on_new_thread([&] { return launch(call()); }).result, tg::tcg_ok) << c.what;
    EXPECT_EQ(hits(), 1024u) << c.what;
  }
}

TEST_F(TcgLauncher, AThreadChecksItsDeviceOncePerContext) {
  std::thread([&] {
    ASSERT_EQ(launch(call()), tg::tcg_ok);
    ASSERT_EQ(hits(), 1024u);
    // Not checked again in this context: the properties are not even read.
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_invalid_device), 0);
    EXPECT_EQ(launch(call()), tg::tcg_ok);
    EXPECT_EQ(hits(), 1024u);
    // A device that changed is a new context, checked again on the same thread.
    tvx_sim_reset();
    ASSERT_EQ(tvx_sim_set_compute_capability(0, 7, 5), 0);
    EXPECT_EQ(launch(call()), tg::tcg_invalid);
  }).join();
}

// A device reset (which a host makes to recover) ends the context and the kernel's
// attribute with it; every thread's next launch sets it again.
TEST_F(TcgLauncher, LaunchesGoOnAfterADeviceReset) {
  std::thread([&] {
    ASSERT_EQ(launch(call()), tg::tcg_ok);
    ASSERT_EQ(hits(), 1024u);
    ASSERT_EQ(sim::device_reset(), gpu::success);
    const GemmProblem fresh({256, 512, 128, 128});
    const GemmRun run = fresh.run(0, 4, target_, 1024);
    EXPECT_EQ(run.result, tg::tcg_ok) << tg::error_text();
    EXPECT_EQ(run.counter, 1024u);
  }).join();
}

TEST_F(TcgLauncher, EachLaunchUsesTheMapsOfItsOwnSlabs) {
  // Same bytes as problem_'s A, other B^T, all in other buffers.
  const GemmProblem other({256, 512, 128, 128}, 1, 2);
  GemmRun first, mixed, again, second;
  // A new thread starts with an empty map cache.
  std::thread([&] {
    first = problem_.run(0, 4, target_, 1024);
    // A hits the older slot and B^T misses: the refill must not evict the A map.
    mixed = other.run_from(problem_.slab_a(), other.slab_bt(), 0, 4, target_, 1024);
    again = problem_.run(0, 4, target_, 1024);
    second = other.run(0, 4, target_, 1024);
  }).join();
  for (const GemmRun* run : {&first, &mixed, &again, &second}) {
    ASSERT_EQ(run->result, tg::tcg_ok);
  }
  EXPECT_NE(first.jackpots, second.jackpots);
  EXPECT_EQ(mixed.jackpots, second.jackpots);
  EXPECT_EQ(again.jackpots, first.jackpots);
  for (const tvx_trigger& record : mixed.records) {
    const TileMessage msg = other.reference_msg(record.row_origin, record.col_origin);
    ASSERT_TRUE(std::equal(msg.begin(), msg.end(), record.msg)) << record.work_index;
  }
}

// The driver function is looked up once per process, so these run in processes of their own.
class TcgEncoderDeathTest : public TcgLauncher {
 protected:
  // Both calls fail the same way: a failed lookup is not retried.
  [[noreturn]] void launch_twice_and_exit() {
    const int results = (launch(call()) == tg::tcg_failed) + (launch(call()) == tg::tcg_failed);
    std::fprintf(stderr, "%d failures: %s\n", results, tg::error_text());
    std::exit(results == 2 ? 0 : 1);
  }
};

TEST_F(TcgEncoderDeathTest, AFailedEntryPointQueryMeansNoEncoder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tvx_sim_fail_nth(TVX_SIM_OP_ENTRY_POINT, 1, gpu::error_not_supported);
        launch_twice_and_exit();
      },
      ::testing::ExitedWithCode(0), "2 failures: the driver has no cuTensorMapEncodeTiled");
}

TEST_F(TcgEncoderDeathTest, ADriverWithoutTheFunctionMeansNoEncoder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tvx_sim_withhold_entry_points();
        launch_twice_and_exit();
      },
      ::testing::ExitedWithCode(0), "2 failures: the driver has no cuTensorMapEncodeTiled");
}

}  // namespace
}  // namespace tvx::pack_test
