#pragma once
// Shared pieces of the CPU-device runtime tests: a fixture that checks nothing is left behind,
// gates that hold stream work until the test lets it go, and launches of plain bodies.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <vector>

#include <unistd.h>

#include "pack/runtime/gpu_runtime.h"
#include "sim/executor/launch.h"
#include "sim/runtime/faults.h"
#include "sim/runtime/inspect.h"
#include "sim/runtime/memory.h"

namespace tvx::test {

// Every test starts on device 0 with nothing armed, and must leave no stream, event or
// allocation behind.
class SimRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tvx_sim_reset();
    ASSERT_EQ(gpu::set_device(0), gpu::success);
  }
  void TearDown() override {
    EXPECT_EQ(tvx_sim_live_streams(), 0);
    EXPECT_EQ(tvx_sim_live_events(), 0);
    EXPECT_EQ(tvx_sim_live_allocations(), 0);
    tvx_sim_reset();
    gpu::set_device(0);
  }
};

// Holds stream work at wait() until the test calls open(). The gate must outlive the work
// that waits at it: synchronise with that work before the gate goes out of scope.
class Gate {
 public:
  void wait() { latch_.wait(); }
  void open() { latch_.count_down(); }

 private:
  std::latch latch_{1};
};

// A kernel identity for launches whose body is given directly.
inline const char plain_kernel = 0;

// Launches `body` as a one-block kernel on `stream`.
inline gpu::Error launch_body(gpu::Stream stream, std::function<void()> body,
                              const void* kernel = &plain_kernel) {
  return sim::launch(kernel, sim::Dim3{}, sim::Dim3{}, 0, stream, std::move(body));
}

// Queues a copy into a device symbol: the CPU device's own operation, which the pack's runtime
// layer does not offer.
inline gpu::Error copy_to_symbol_async(const void* symbol, const void* source, std::size_t count,
                                       std::size_t offset, gpu::MemcpyKind kind,
                                       gpu::Stream stream) {
  return sim::copy_to_symbol_async(symbol, source, count, offset, kind,
                                   reinterpret_cast<sim::Stream*>(stream));
}

// Drops every TVX_SIM_* variable from the environment, so that only what a test sets counts.
inline void clear_sim_settings() {
  std::vector<std::string> names;
  for (char** entry = ::environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("TVX_SIM_", 0) == 0) names.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

// For checks in a child process: counts and prints mismatches; the child exits with the count.
class ChildChecks {
 public:
  template <typename A, typename B>
  void equal(const A& actual, const B& expected, const char* what) {
    if (!(actual == expected)) {
      std::fprintf(stderr, "mismatch: %s\n", what);
      ++mismatches_;
    }
  }
  [[noreturn]] void exit() { std::exit(mismatches_); }

 private:
  int mismatches_ = 0;
};

// Runs `statement` in a fresh copy of this test binary, so that the runtime's first use
// happens there; passes when the child exits with 0 mismatches.
#define TVX_EXPECT_IN_CHILD(statement)                        \
  do {                                                        \
    GTEST_FLAG_SET(death_test_style, "threadsafe");           \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(0), ""); \
  } while (0)

}  // namespace tvx::test
