// Events: record, synchronize and the time between two records.

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

using namespace std::chrono_literals;

// Records events on a stream around kernels whose bodies block on a Gate, which lets the host
// decide exactly when the stream may move past a record. The fixture supplies one stream and two
// events to each test and destroys them afterwards, expecting success, so a test must leave all
// three valid. A gate must be opened before anything waits for work behind it, and the kernel
// bodies capture locals by reference, so they have to finish before the test returns.
class SimEventTest : public SimRuntimeTest {
 protected:
  void SetUp() override {
    SimRuntimeTest::SetUp();
    ASSERT_EQ(gpu::stream_create_with_flags(&stream_, gpu::stream_non_blocking), gpu::success);
    ASSERT_EQ(gpu::event_create(&start_), gpu::success);
    ASSERT_EQ(gpu::event_create(&end_), gpu::success);
  }
  void TearDown() override {
    EXPECT_EQ(gpu::event_destroy(start_), gpu::success);
    EXPECT_EQ(gpu::event_destroy(end_), gpu::success);
    EXPECT_EQ(gpu::stream_destroy(stream_), gpu::success);
    SimRuntimeTest::TearDown();
  }

  gpu::Stream stream_ = nullptr;
  gpu::Event start_ = nullptr;
  gpu::Event end_ = nullptr;
};

// The time is taken when the stream reaches the record, not when the host records it.
TEST_F(SimEventTest, ElapsedTimeCoversTheWorkBetweenTheRecords) {
  // Two gates form a handshake: the body opens the first to say it is running, and the host opens
  // the second to let it end.
  Gate started;
  Gate gate;
  ASSERT_EQ(gpu::event_record(start_, stream_), gpu::success);
  ASSERT_EQ(launch_body(stream_,
                        [&] {
                          started.open();
                          gate.wait();
                        }),
            gpu::success);
  ASSERT_EQ(gpu::event_record(end_, stream_), gpu::success);
  started.wait();  // the stream is past the start record
  // The body is held for the whole sleep, and the end record is queued behind it, so at least 20
  // ms lie between the two records.
  std::this_thread::sleep_for(20ms);
  gate.open();
  ASSERT_EQ(gpu::event_synchronize(end_), gpu::success);
  float ms = -1;
  ASSERT_EQ(gpu::event_elapsed_time(&ms, start_, end_), gpu::success);
  // The bound sits slightly under 20 ms to leave room for rounding in the float result.
  EXPECT_GE(ms, 19.99f);
  // Swapping the events negates the time instead of failing.
  ASSERT_EQ(gpu::event_elapsed_time(&ms, end_, start_), gpu::success);
  EXPECT_LE(ms, -19.99f);
}

TEST_F(SimEventTest, SynchronizeWaitsForTheStreamToReachTheRecord) {
  // Atomic because the kernel bodies set the flags while the host thread may be reading them.
  std::atomic<bool> before_record{false};
  std::atomic<bool> after_record{false};
  Gate gate;
  ASSERT_EQ(launch_body(stream_, [&] { before_record = true; }), gpu::success);
  ASSERT_EQ(gpu::event_record(end_, stream_), gpu::success);
  ASSERT_EQ(launch_body(stream_,
                        [&] {
                          gate.wait();
                          after_record = true;
                        }),
            gpu::success);
  ASSERT_EQ(gpu::event_synchronize(end_), gpu::success);
  EXPECT_TRUE(before_record);
  EXPECT_FALSE(after_record);  // held at the gate: the event did not wait for it
  // Opening the gate first is essential: the synchronize below would otherwise wait forever for
  // the held body.
  gate.open();
  ASSERT_EQ(gpu::stream_synchronize(stream_), gpu::success);
}

TEST_F(SimEventTest, ElapsedTimeNeedsTwoReachedRecords) {
  float ms = 0;
  EXPECT_EQ(gpu::event_synchronize(start_), gpu::success);  // never recorded: nothing to wait
  // Neither event has been recorded, which is a handle error, unlike a record that is queued but
  // not yet reached.
  EXPECT_EQ(gpu::event_elapsed_time(&ms, start_, end_), gpu::error_invalid_resource_handle);
  ASSERT_EQ(gpu::event_record(start_, stream_), gpu::success);
  Gate gate;
  ASSERT_EQ(launch_body(stream_, [&] { gate.wait(); }), gpu::success);
  ASSERT_EQ(gpu::event_record(end_, stream_), gpu::success);
  ASSERT_EQ(gpu::event_synchronize(start_), gpu::success);
  // The start has been reached but the end is stuck behind the gate, so the answer is a temporary
  // "not ready" that turns into success once the gate opens.
  EXPECT_EQ(gpu::event_elapsed_time(&ms, start_, end_), gpu::error_not_ready);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_not_ready), "device not ready");
  gate.open();
  ASSERT_EQ(gpu::event_synchronize(end_), gpu::success);
  EXPECT_EQ(gpu::event_elapsed_time(&ms, start_, end_), gpu::success);
  EXPECT_GE(ms, 0.0f);
  // Both records are reached by now, so the null output is the only reason left to refuse.
  EXPECT_EQ(gpu::event_elapsed_time(nullptr, start_, end_), gpu::error_invalid_value);
}

TEST_F(SimEventTest, EventsOnTheDefaultStreamAndUnknownEvents) {
  // A null stream means the default stream, which needs no creation.
  ASSERT_EQ(gpu::event_record(start_, nullptr), gpu::success);
  ASSERT_EQ(gpu::event_record(end_, nullptr), gpu::success);
  ASSERT_EQ(gpu::event_synchronize(end_), gpu::success);
  float ms = -1;
  EXPECT_EQ(gpu::event_elapsed_time(&ms, start_, end_), gpu::success);
  EXPECT_GE(ms, 0.0f);

  // A separate event is destroyed here because TearDown still has to destroy start_ and end_
  // successfully.
  gpu::Event gone = nullptr;
  ASSERT_EQ(gpu::event_create(&gone), gpu::success);
  ASSERT_EQ(gpu::event_destroy(gone), gpu::success);
  EXPECT_EQ(gpu::event_record(gone, stream_), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::event_synchronize(gone), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::event_elapsed_time(&ms, gone, end_), gpu::error_invalid_resource_handle);
  // Destroying twice is reported as an unknown handle, like any other use after the first destroy.
  EXPECT_EQ(gpu::event_destroy(gone), gpu::error_invalid_resource_handle);
  EXPECT_EQ(gpu::event_create(nullptr), gpu::error_invalid_value);
}

}  // namespace
}  // namespace tvx::test
