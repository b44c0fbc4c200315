// Streams: asynchrony, order, and how the default stream meets blocking and non-blocking
// streams. Work is held at gates the test opens, so no outcome depends on timing; where a
// broken runtime would hang instead, the wait is bounded and the gate opened before failing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

using namespace std::chrono_literals;

// Runs `call` on another thread while `gate` holds some work, then opens the gate and waits
// for the device; true when the call finished before the gate opened (the bound is generous
// and only matters when the call wrongly waits for the held work).
template <typename Call>
bool finishes_while_held(Gate& gate, Call call, gpu::Error* result) {
  // The launch::async policy matters: a deferred call would never become ready in wait_for, and
  // would then run on this thread inside get().
  auto f = std::async(std::launch::async, call);
  bool done = f.wait_for(60s) == std::future_status::ready;
  // Opening has to come before get(): if the call did wait for the held work, get() would block
  // for good with the gate still closed. `done` is already fixed by then, so a late finish still
  // counts as a failure.
  gate.open();
  *result = f.get();
  // Drains the work that was held, because the gate and the flags captured by reference are locals
  // of the calling test and must outlive it.
  EXPECT_EQ(gpu::device_synchronize(), gpu::success);
  return done;
}

// Gives each test one stream of either kind beside the default stream, which the calls name with a
// null handle. Creation flags of 0 make the blocking kind, the one ordered against the default
// stream.
class SimStreamTest : public SimRuntimeTest {
 protected:
  void SetUp() override {
    SimRuntimeTest::SetUp();
    ASSERT_EQ(gpu::stream_create_with_flags(&blocking_, 0), gpu::success);
    ASSERT_EQ(gpu::stream_create_with_flags(&non_blocking_, gpu::stream_non_blocking),
              gpu::success);
  }
  void TearDown() override {
    // Both streams go before the base TearDown, which expects the count of live streams to be 0.
    EXPECT_EQ(gpu::stream_destroy(blocking_), gpu::success);
    EXPECT_EQ(gpu::stream_destroy(non_blocking_), gpu::success);
    SimRuntimeTest::TearDown();
  }

  gpu::Stream blocking_ = nullptr;
  gpu::Stream non_blocking_ = nullptr;
};

TEST_F(SimStreamTest, HostSeesStaleBytesUntilItWaitsForTheStream) {
  const std::array<char, 8> fresh = {'f', 'r', 'e', 's', 'h', '!', '!', '!'};
  void* device = nullptr;
  ASSERT_EQ(gpu::malloc(&device, fresh.size()), gpu::success);
  ASSERT_EQ(gpu::memcpy(device, fresh.data(), fresh.size(), gpu::memcpy_host_to_device),
            gpu::success);
  // A copy from pageable memory may still be on its way when it returns; the non-blocking
  // stream is ordered after it only once the default stream has been synchronised.
  ASSERT_EQ(gpu::stream_synchronize(nullptr), gpu::success);
  std::array<char, 8> host = {'s', 't', 'a', 'l', 'e', '.', '.', '.'};
  const std::array<char, 8> stale = host;
  Gate gate;
  // The body holds the gate by reference; synchronising this stream further down is what lets the
  // gate go out of scope.
  ASSERT_EQ(launch_body(non_blocking_, [&] { gate.wait(); }), gpu::success);
  ASSERT_EQ(gpu::memcpy_async(host.data(), device, host.size(), gpu::memcpy_device_to_host,
                              non_blocking_),
            gpu::success);
  EXPECT_EQ(host, stale);  // the copy is queued behind the held kernel
  gate.open();
  ASSERT_EQ(gpu::stream_synchronize(non_blocking_), gpu::success);
  EXPECT_EQ(host, fresh);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

TEST_F(SimStreamTest, WorkRunsInOrderOnAThreadOfItsOwn) {
  // A plain vector is enough: kernels of one stream run one after another, and the host reads it
  // only after synchronising.
  std::vector<int> order;
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  std::uint32_t word = 0;
  void* device = nullptr;
  ASSERT_EQ(gpu::malloc(&device, sizeof word), gpu::success);
  for (int i = 0; i < 40; ++i) {
    // `i` and `device` are captured by value because the body may run after the loop has moved on;
    // a reference to `i` would see a later value or a dead variable.
    ASSERT_EQ(launch_body(non_blocking_,
                          [&, i, device] {
                            if (std::this_thread::get_id() == caller) on_caller_thread = true;
                            order.push_back(i);
                            *static_cast<std::uint32_t*>(device) = static_cast<std::uint32_t>(i);
                          }),
              gpu::success);
    // All 40 copies land in the same word, each queued behind the kernel that wrote its value. The
    // last pair writes and copies 39, so any other final value means that kernels and copies were
    // reordered.
    ASSERT_EQ(
        gpu::memcpy_async(&word, device, sizeof word, gpu::memcpy_device_to_host, non_blocking_),
        gpu::success);
  }
  ASSERT_EQ(gpu::stream_synchronize(non_blocking_), gpu::success);
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(word, 39u);
  EXPECT_FALSE(on_caller_thread);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

TEST_F(SimStreamTest, DefaultStreamWaitsForEarlierBlockingStreamWork) {
  Gate gate;
  std::atomic<bool> blocking_done{false};
  std::atomic<bool> seen_by_default{false};
  ASSERT_EQ(launch_body(blocking_,
                        [&] {
                          gate.wait();
                          blocking_done = true;
                        }),
            gpu::success);
  // Records whether the blocking stream's kernel had finished at the moment this one ran; had it
  // run while the gate was closed, it would store false.
  ASSERT_EQ(launch_body(nullptr, [&] { seen_by_default = blocking_done.load(); }), gpu::success);
  gate.open();
  // Waiting for the default stream alone also covers the held kernel, since the default kernel is
  // ordered after it, so the gate can be destroyed afterwards.
  ASSERT_EQ(gpu::stream_synchronize(nullptr), gpu::success);
  EXPECT_TRUE(seen_by_default);
}

TEST_F(SimStreamTest, BlockingStreamWaitsForEarlierDefaultStreamWork) {
  Gate gate;
  std::atomic<bool> default_done{false};
  std::atomic<bool> seen_by_blocking{false};
  ASSERT_EQ(launch_body(nullptr,
                        [&] {
                          gate.wait();
                          default_done = true;
                        }),
            gpu::success);
  // The mirror of the previous test: here the default stream holds the earlier work, and
  // synchronising the blocking stream is enough to know that both kernels ended.
  ASSERT_EQ(launch_body(blocking_, [&] { seen_by_blocking = default_done.load(); }), gpu::success);
  gate.open();
  ASSERT_EQ(gpu::stream_synchronize(blocking_), gpu::success);
  EXPECT_TRUE(seen_by_blocking);
}

TEST_F(SimStreamTest, DefaultStreamRunsWhileANonBlockingStreamIsHeld) {
  Gate gate;
  ASSERT_EQ(launch_body(non_blocking_, [&] { gate.wait(); }), gpu::success);
  std::atomic<bool> ran{false};
  ASSERT_EQ(launch_body(nullptr, [&] { ran = true; }), gpu::success);
  gpu::Error result = -1;
  bool done = finishes_while_held(
      gate, [] { return gpu::stream_synchronize(nullptr); }, &result);
  ASSERT_TRUE(done) << "the default stream waited for a non-blocking stream";
  EXPECT_EQ(result, gpu::success);
  // The helper has drained the device by now, so this only shows that the kernel was not dropped;
  // `done` is what shows that the streams are independent.
  EXPECT_TRUE(ran);
}

TEST_F(SimStreamTest, NonBlockingStreamRunsWhileTheDefaultStreamIsHeld) {
  Gate gate;
  ASSERT_EQ(launch_body(nullptr, [&] { gate.wait(); }), gpu::success);
  std::atomic<bool> ran{false};
  ASSERT_EQ(launch_body(non_blocking_, [&] { ran = true; }), gpu::success);
  gpu::Error result = -1;
  bool done = finishes_while_held(
      gate, [this] { return gpu::stream_synchronize(non_blocking_); }, &result);
  ASSERT_TRUE(done) << "a non-blocking stream waited for the default stream";
  EXPECT_EQ(result, gpu::success);
  EXPECT_TRUE(ran);
}

TEST_F(SimStreamTest, SynchronizingABlockingStreamDoesNotWaitForLaterDefaultWork) {
  Gate gate;
  std::atomic<bool> ran{false};
  ASSERT_EQ(launch_body(blocking_, [&] { ran = true; }), gpu::success);
  // Queued second, so it waits for the blocking kernel and not the reverse. A synchronise that
  // queued a new marker on the blocking stream would place it behind this held kernel and could
  // not finish before the gate opens.
  ASSERT_EQ(launch_body(nullptr, [&] { gate.wait(); }), gpu::success);
  gpu::Error result = -1;
  bool done = finishes_while_held(
      gate, [this] { return gpu::stream_synchronize(blocking_); }, &result);
  ASSERT_TRUE(done) << "stream synchronize waited for work queued after the stream's own";
  EXPECT_EQ(result, gpu::success);
  EXPECT_TRUE(ran);
}

TEST_F(SimStreamTest, MemsetOfDeviceMemoryReturnsBeforeItRuns) {
  void* device = nullptr;
  ASSERT_EQ(gpu::malloc(&device, 16), gpu::success);
  Gate gate;
  ASSERT_EQ(launch_body(nullptr, [&] { gate.wait(); }), gpu::success);
  gpu::Error result = -1;
  // The held kernel sits ahead of the memset on the default stream, so the call can return in time
  // only by queueing the fill.
  bool done = finishes_while_held(
      gate, [device] { return gpu::memset(device, 0x7E, 16); }, &result);
  ASSERT_TRUE(done) << "memset of device memory waited for the device";
  EXPECT_EQ(result, gpu::success);
  // Starts as zeros, so a copy that moved nothing could not pass for the 0x7E fill.
  std::array<unsigned char, 16> host{};
  ASSERT_EQ(gpu::memcpy(host.data(), device, 16, gpu::memcpy_device_to_host), gpu::success);
  for (unsigned char b : host) EXPECT_EQ(b, 0x7E);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

TEST_F(SimStreamTest, DeviceSynchronizeAndStreamDestroyWaitForQueuedWork) {
  gpu::Stream extra = nullptr;
  ASSERT_EQ(gpu::stream_create_with_flags(&extra, gpu::stream_non_blocking), gpu::success);
  std::atomic<int> finished{0};
  auto slow = [&] {
    // The pause makes a call that fails to wait likely to return before the count has gone up.
    std::this_thread::sleep_for(5ms);
    ++finished;
  };
  // The null handle is spelled gpu::Stream{nullptr} because a bare nullptr would leave the list
  // without a single element type. One kernel on each of the three streams brings the count to 3.
  for (gpu::Stream s : {blocking_, non_blocking_, gpu::Stream{nullptr}}) {
    ASSERT_EQ(launch_body(s, slow), gpu::success);
  }
  ASSERT_EQ(gpu::device_synchronize(), gpu::success);
  EXPECT_EQ(finished, 3);
  ASSERT_EQ(launch_body(extra, slow), gpu::success);
  // Destroying is the only wait here: the fourth kernel must have run when it returns, taking the
  // count from 3 to 4.
  ASSERT_EQ(gpu::stream_destroy(extra), gpu::success);
  EXPECT_EQ(finished, 4);
}

TEST_F(SimStreamTest, UnknownStreamsAreInvalidHandles) {
  gpu::Stream gone = nullptr;
  ASSERT_EQ(gpu::stream_create_with_flags(&gone, 0), gpu::success);
  // The handle value is kept after the destroy, to be passed on as a stale one.
  ASSERT_EQ(gpu::stream_destroy(gone), gpu::success);
  char host[4] = {};
  void* device = nullptr;
  // A real allocation, so that the stream is the only bad argument of the copy.
  ASSERT_EQ(gpu::malloc(&device, 4), gpu::success);
  EXPECT_EQ(gpu::stream_synchronize(gone), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::stream_destroy(gone), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::memcpy_async(host, device, 4, gpu::memcpy_device_to_host, gone),
            gpu::error_invalid_resource_handle);
  EXPECT_EQ(launch_body(gone, [] {}), gpu::error_invalid_resource_handle);
  // Null stands for the default stream in other calls, but that stream cannot be destroyed.
  EXPECT_EQ(gpu::stream_destroy(nullptr), gpu::error_invalid_resource_handle);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_invalid_resource_handle),
               "invalid resource handle");
  gpu::Stream s = nullptr;
  // A refused creation must leave no stream behind: `s` is never destroyed, and TearDown still
  // expects none alive.
  EXPECT_EQ(gpu::stream_create_with_flags(&s, 2), gpu::error_invalid_value);
  EXPECT_EQ(gpu::stream_create_with_flags(nullptr, 0), gpu::error_invalid_value);
  ASSERT_EQ(gpu::free(device), gpu::success);
}

}  // namespace
}  // namespace tvx::test
