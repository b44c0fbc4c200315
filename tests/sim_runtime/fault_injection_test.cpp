// Each injected failure surfaces from the operation it was armed for, on the chosen call, with
// its error number, its text and as the thread's last error.

#include <cstring>
#include <functional>
#include <string>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

// Arms failures or copy corruption through the tvx_sim functions, then drives ordinary gpu calls
// and checks which call is hit and what it reports. Arming counts matching operations from the
// moment it is set, hits the chosen one and then is spent. Ordinary injected errors are cleared by
// reading the last error, whereas an injected kernel fault stays until tvx_sim_reset(). Tests must
// leave no fault behind, because the fixture's TearDown expects its calls to succeed. This array
// is the symbol that symbol copies write to.
unsigned char symbol[128];

// Holds the device block, stream, event and host buffer that the armed calls work on. They are
// created before a test arms anything, so that the setup calls are not counted.
class SimFaultInjectionTest : public SimRuntimeTest {
 protected:
  void SetUp() override {
    SimRuntimeTest::SetUp();
    ASSERT_EQ(gpu::malloc(&device_, 256), gpu::success);
    ASSERT_EQ(gpu::stream_create_with_flags(&stream_, gpu::stream_non_blocking), gpu::success);
    ASSERT_EQ(gpu::event_create(&event_), gpu::success);
  }
  void TearDown() override {
    // Waits for queued copies and launches before their stream and memory go away, and also shows
    // that no device fault is still pending.
    EXPECT_EQ(gpu::device_synchronize(), gpu::success);
    EXPECT_EQ(gpu::event_destroy(event_), gpu::success);
    EXPECT_EQ(gpu::stream_destroy(stream_), gpu::success);
    EXPECT_EQ(gpu::free(device_), gpu::success);
    SimRuntimeTest::TearDown();
  }

  void* device_ = nullptr;
  gpu::Stream stream_ = nullptr;
  gpu::Event event_ = nullptr;
  unsigned char host_[256] = {};
};

struct InjectionCase {
  const char* name;
  tvx_sim_op op;
  gpu::Error error;
  const char* text;
};

// Runs one lambda per operation three times with the second call armed. Success, failure, success
// proves both that the count is exact and that the injection fires once.
TEST_F(SimFaultInjectionTest, SecondCallOfTheArmedOperationFails) {
  // Each call must succeed when not armed and release what it made.
  std::function<gpu::Error()> calls[TVX_SIM_OP_COUNT];
  calls[TVX_SIM_OP_MALLOC] = [] {
    void* p = nullptr;
    gpu::Error e = gpu::malloc(&p, 32);
    // Only a successful call made something to release, and the injected failure must be returned
    // unchanged.
    if (e == gpu::success) gpu::free(p);
    return e;
  };
  calls[TVX_SIM_OP_HOST_ALLOC] = [] {
    void* p = nullptr;
    gpu::Error e = gpu::host_alloc(&p, 1280, gpu::host_alloc_portable | gpu::host_alloc_mapped);
    if (e == gpu::success) gpu::free_host(p);
    return e;
  };
  // The copy is asynchronous, yet the injected error is expected from this call itself, not from a
  // later synchronize.
  calls[TVX_SIM_OP_COPY] = [this] {
    return gpu::memcpy_async(device_, host_, 64, gpu::memcpy_host_to_device, stream_);
  };
  calls[TVX_SIM_OP_MEMSET] = [this] { return gpu::memset_async(device_, 0, 64, stream_); };
  calls[TVX_SIM_OP_SYMBOL_COPY] = [this] {
    return copy_to_symbol_async(symbol, host_, 128, 0, gpu::memcpy_host_to_device, stream_);
  };
  calls[TVX_SIM_OP_LAUNCH] = [this] { return launch_body(stream_, [] {}); };
  calls[TVX_SIM_OP_KERNEL] = [this] {
    gpu::Error e = launch_body(stream_, [] {});
    return e != gpu::success ? e : gpu::stream_synchronize(stream_);
  };
  calls[TVX_SIM_OP_STREAM_SYNC] = [this] { return gpu::stream_synchronize(stream_); };
  // The record gives the synchronize something to wait for and is not counted: if it were, the
  // second counted operation would fall inside the first call and fail it.
  calls[TVX_SIM_OP_EVENT_SYNC] = [this] {
    gpu::Error e = gpu::event_record(event_, stream_);
    return e != gpu::success ? e : gpu::event_synchronize(event_);
  };
  calls[TVX_SIM_OP_DEVICE_SYNC] = [] { return gpu::device_synchronize(); };
  calls[TVX_SIM_OP_SET_DEVICE] = [] { return gpu::set_device(0); };
  calls[TVX_SIM_OP_PROPERTIES] = [] {
    gpu::DeviceProperties p{};
    return gpu::get_device_properties(&p, 0);
  };
  calls[TVX_SIM_OP_ENTRY_POINT] = [] {
    void* f = nullptr;
    return gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", &f, 12000, 0, nullptr);
  };

  // The error numbers vary between operations to show that the armed number is passed through as
  // given, with the text that belongs to it.
  const InjectionCase cases[] = {
      {"malloc", TVX_SIM_OP_MALLOC, 2, "out of memory"},
      {"host alloc", TVX_SIM_OP_HOST_ALLOC, 2, "out of memory"},
      {"copy", TVX_SIM_OP_COPY, 1, "invalid argument"},
      {"memset", TVX_SIM_OP_MEMSET, 1, "invalid argument"},
      {"symbol copy", TVX_SIM_OP_SYMBOL_COPY, 13, "invalid device symbol"},
      {"launch", TVX_SIM_OP_LAUNCH, 701, "too many resources requested for launch"},
      {"stream sync", TVX_SIM_OP_STREAM_SYNC, 999, "unknown error"},
      {"event sync", TVX_SIM_OP_EVENT_SYNC, 999, "unknown error"},
      {"device sync", TVX_SIM_OP_DEVICE_SYNC, 999, "unknown error"},
      {"set device", TVX_SIM_OP_SET_DEVICE, 101, "invalid device ordinal"},
      {"properties", TVX_SIM_OP_PROPERTIES, 3, "initialization error"},
      {"entry point", TVX_SIM_OP_ENTRY_POINT, 801, "operation not supported"},
  };
  for (const InjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tvx_sim_fail_nth(c.op, 2, c.error), 0);
    EXPECT_EQ(calls[c.op](), gpu::success) << "first call";
    EXPECT_EQ(calls[c.op](), c.error) << "second call";
    // This read also clears the thread's record, which is why the same query after the third call
    // can expect success.
    EXPECT_EQ(gpu::get_last_error(), c.error);
    EXPECT_STREQ(gpu::get_error_string(c.error), c.text);
    EXPECT_EQ(calls[c.op](), gpu::success) << "third call";
    EXPECT_EQ(gpu::get_last_error(), gpu::success);
  }
}

TEST_F(SimFaultInjectionTest, InjectedKernelFaultIsASticky) {
  // Count 1 hits the very next kernel. The launch is still accepted, because the fault belongs to
  // the kernel's execution and shows only at the synchronize; the body is skipped.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_KERNEL, 1, 700), 0);
  bool ran = false;
  ASSERT_EQ(launch_body(stream_, [&] { ran = true; }), gpu::success);  // accepted
  EXPECT_EQ(gpu::stream_synchronize(stream_), 700);
  EXPECT_FALSE(ran);
  EXPECT_EQ(gpu::get_last_error(), 700);
  // The second read returns 700 again, unlike the injected errors above, which one read clears.
  EXPECT_EQ(gpu::get_last_error(), 700);
  // Without the reset, the synchronize below and every call in TearDown would keep answering 700.
  tvx_sim_reset();
  EXPECT_EQ(gpu::stream_synchronize(stream_), gpu::success);
}

TEST_F(SimFaultInjectionTest, ArmingIsReplacedDisarmedAndReset) {
  void* p = nullptr;
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 1, 2), 0);
  // The replacement brings its own count and error: the next malloc succeeds and the one after
  // fails with 999, not 2.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 2, 999), 0);  // replaces the first
  ASSERT_EQ(gpu::malloc(&p, 8), gpu::success);
  ASSERT_EQ(gpu::free(p), gpu::success);
  EXPECT_EQ(gpu::malloc(&p, 8), 999);
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 1, 0), 0);  // error 0 disarms
  ASSERT_EQ(gpu::malloc(&p, 8), gpu::success);
  ASSERT_EQ(gpu::free(p), gpu::success);
  // Armed for the next malloc and then reset, so its success proves that a reset disarms.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_MALLOC, 1, 2), 0);
  tvx_sim_reset();
  ASSERT_EQ(gpu::malloc(&p, 8), gpu::success);
  ASSERT_EQ(gpu::free(p), gpu::success);
  // TVX_SIM_OP_COUNT is one past the last operation and -1 is below the first; both are refused
  // with 1.
  EXPECT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_COUNT, 1, 2), 1);
  EXPECT_EQ(tvx_sim_fail_nth(-1, 1, 2), 1);
}

TEST_F(SimFaultInjectionTest, ChosenCopyFlipsOneDestinationByteAndReportsSuccess) {
  unsigned char pattern[64], back[64];
  for (int i = 0; i < 64; ++i) pattern[i] = static_cast<unsigned char>(i);
  // Arguments are the copy's number, the byte offset and a mask XORed into that byte: 5 ^ 0x81
  // gives 0x84, so byte 5 arrives as 132.
  tvx_sim_corrupt_nth_copy(2, 5, 0x81);
  // The first copy (up) is clean, the second (down) spoils byte 5, the third is clean again.
  ASSERT_EQ(gpu::memcpy(device_, pattern, 64, gpu::memcpy_host_to_device), gpu::success);
  ASSERT_EQ(gpu::memcpy(back, device_, 64, gpu::memcpy_device_to_host), gpu::success);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], i == 5 ? (5 ^ 0x81) : i) << i;
  // Rereading the device block shows that only the host's destination was spoiled, not the source.
  ASSERT_EQ(gpu::memcpy(back, device_, 64, gpu::memcpy_device_to_host), gpu::success);
  EXPECT_EQ(std::memcmp(back, pattern, 64), 0);
  EXPECT_EQ(gpu::get_last_error(), gpu::success);

  // Asynchronous copies count as well; a copy too short for the offset is left alone.
  tvx_sim_corrupt_nth_copy(1, 64, 0xFF);
  // A 64-byte copy ends at offset 63, so offset 64 is just past it and no byte changes.
  ASSERT_EQ(gpu::memcpy_async(back, device_, 64, gpu::memcpy_device_to_host, stream_),
            gpu::success);
  // The asynchronous copy has to finish before its destination is compared.
  ASSERT_EQ(gpu::stream_synchronize(stream_), gpu::success);
  EXPECT_EQ(std::memcmp(back, pattern, 64), 0);

  // Armed for the next copy but reset before it runs, so that copy must arrive unchanged.
  tvx_sim_corrupt_nth_copy(1, 0, 0xFF);
  tvx_sim_reset();
  ASSERT_EQ(gpu::memcpy(back, device_, 64, gpu::memcpy_device_to_host), gpu::success);
  EXPECT_EQ(std::memcmp(back, pattern, 64), 0);
}

}  // namespace
}  // namespace tvx::test
