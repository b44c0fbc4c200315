// The stream-order check, on copies and fills: each faulty case is work that CUDA does not
// order after what it depends on, reported naming both operations; its twin orders the same
// work as CUDA promises and passes. Every case runs under each schedule order.

#include <array>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "sim/runtime/event.h"

namespace tvx::test {
namespace {

// The cases below reach its buffers and streams.
class OrderCheckTest : public SimRuntimeTest {
 public:
  void SetUp() override {
    SimRuntimeTest::SetUp();
    tvx_sim_set_order_check(1);
    ASSERT_EQ(gpu::malloc(&source_, bytes), gpu::success);
    ASSERT_EQ(gpu::malloc(&target_, bytes), gpu::success);
    ASSERT_EQ(gpu::stream_create_with_flags(&first_, gpu::stream_non_blocking), gpu::success);
    ASSERT_EQ(gpu::stream_create_with_flags(&second_, gpu::stream_non_blocking), gpu::success);
    ASSERT_EQ(gpu::stream_create_with_flags(&blocking_, 0), gpu::success);
    ASSERT_EQ(gpu::event_create(&event_), gpu::success);
    ASSERT_EQ(gpu::host_alloc(&pinned_, bytes, gpu::host_alloc_portable), gpu::success);
  }
  void TearDown() override {
    tvx_sim_reset();
    EXPECT_EQ(gpu::free_host(pinned_), gpu::success);
    EXPECT_EQ(gpu::event_destroy(event_), gpu::success);
    for (gpu::Stream s : {first_, second_, blocking_}) {
      EXPECT_EQ(gpu::stream_destroy(s), gpu::success);
    }
    EXPECT_EQ(gpu::free(source_), gpu::success);
    EXPECT_EQ(gpu::free(target_), gpu::success);
    SimRuntimeTest::TearDown();
  }

  // Runs `work`, then waits for the whole device: the stream-order fault it raised, or 0.
  std::string fault_of(const std::function<void()>& work) {
    work();
    if (gpu::device_synchronize() == gpu::success) return "";
    char text[512] = {};
    tvx_sim_fault_text(0, text, sizeof text);
    return text;
  }

  gpu::Error upload(gpu::Stream stream) {
    return gpu::memcpy_async(source_, host_.data(), bytes, gpu::memcpy_host_to_device, stream);
  }
  gpu::Error copy_across(gpu::Stream stream) {
    return gpu::memcpy_async(target_, source_, bytes, gpu::memcpy_device_to_device, stream);
  }
  gpu::Error wait_event(gpu::Stream stream) {
    return sim::stream_wait_event(reinterpret_cast<sim::Stream*>(stream),
                                  reinterpret_cast<sim::Event*>(event_));
  }

  static constexpr std::size_t bytes = 64;
  std::array<std::uint8_t, bytes> host_{};
  void* source_ = nullptr;
  void* target_ = nullptr;
  void* pinned_ = nullptr;
  gpu::Stream first_ = nullptr, second_ = nullptr, blocking_ = nullptr;
  gpu::Event event_ = nullptr;
};

// Work on two streams that nothing orders runs in either order, so a fault may be raised by
// either party, naming the other: a case lists what the text must name (as patterns), the twin
// nothing.
struct Case {
  std::string name;
  std::function<void(OrderCheckTest&)> work;
  std::vector<std::string> parties;
};

TEST_F(OrderCheckTest, ReportsUnorderedWorkAndPassesItsOrderedTwin) {
  using T = OrderCheckTest;
  const std::string across = R"(a device-to-device copy of 64 bytes \(operation \d+ of non-blocking)";
  const std::string pageable = R"(a host-to-device copy of 64 bytes \(operation \d+ of the legacy)";
  const std::string upload = R"(a host-to-device copy of 64 bytes \(operation \d+ of non-blocking)";
  const std::vector<Case> cases = {
      // A copy from pageable memory has not reached the device when it returns.
      {"a non-blocking stream reads a pageable copy",
       [](T& t) {
         ASSERT_EQ(gpu::memcpy(t.source_, t.host_.data(), bytes, gpu::memcpy_host_to_device),
                   gpu::success);
         ASSERT_EQ(t.copy_across(t.first_), gpu::success);
       },
       {across, pageable}},
      {"twin: the default stream synchronised first",
       [](T& t) {
         ASSERT_EQ(gpu::memcpy(t.source_, t.host_.data(), bytes, gpu::memcpy_host_to_device),
                   gpu::success);
         ASSERT_EQ(gpu::stream_synchronize(nullptr), gpu::success);
         ASSERT_EQ(t.copy_across(t.first_), gpu::success);
       },
       {}},
      {"twin: the copy from pinned memory",
       [](T& t) {
         ASSERT_EQ(gpu::memcpy(t.source_, t.pinned_, bytes, gpu::memcpy_host_to_device),
                   gpu::success);
         ASSERT_EQ(t.copy_across(t.first_), gpu::success);
       },
       {}},
      {"twin: a blocking stream follows the default stream",
       [](T& t) {
         ASSERT_EQ(gpu::memcpy(t.source_, t.host_.data(), bytes, gpu::memcpy_host_to_device),
                   gpu::success);
         ASSERT_EQ(t.copy_across(t.blocking_), gpu::success);
       },
       {}},
      // A synchronous fill of device memory returns before it runs.
      {"a non-blocking stream reads a synchronous fill",
       [](T& t) {
         ASSERT_EQ(gpu::memset(t.source_, 7, bytes), gpu::success);
         ASSERT_EQ(t.copy_across(t.first_), gpu::success);
       },
       {across, R"(a memset of 64 bytes \(operation \d+ of the legacy)"}},
      // Two streams, nothing between them.
      {"two streams without an event",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(gpu::stream_synchronize(t.second_), gpu::success);
         ASSERT_EQ(t.copy_across(t.second_), gpu::success);
       },
       {across, upload}},
      {"twin: the second stream waits for an event of the first",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(gpu::event_record(t.event_, t.first_), gpu::success);
         ASSERT_EQ(t.wait_event(t.second_), gpu::success);
         ASSERT_EQ(t.copy_across(t.second_), gpu::success);
       },
       {}},
      {"twin: the host synchronised the first stream",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(gpu::stream_synchronize(t.first_), gpu::success);
         ASSERT_EQ(t.copy_across(t.second_), gpu::success);
       },
       {}},
      {"twin: the host synchronised an event of the first stream",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(gpu::event_record(t.event_, t.first_), gpu::success);
         ASSERT_EQ(gpu::event_synchronize(t.event_), gpu::success);
         ASSERT_EQ(t.copy_across(t.second_), gpu::success);
       },
       {}},
      // A write over bytes another stream may still be reading.
      {"a fill over bytes another stream reads",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(t.copy_across(t.first_), gpu::success);
         ASSERT_EQ(gpu::memset_async(t.source_, 0, bytes, t.second_), gpu::success);
       },
       {R"(a memset of 64 bytes \(operation \d+ of non-blocking)"}},
      // A synchronous copy to the host waits for the default stream only.
      {"a copy to the host of what a non-blocking stream wrote",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         std::array<std::uint8_t, bytes> back{};
         gpu::memcpy(back.data(), t.source_, bytes, gpu::memcpy_device_to_host);
       },
       {upload, R"(a device-to-host copy of 64 bytes \(operation \d+ of the legacy)"}},
      {"twin: the device synchronised first",
       [](T& t) {
         ASSERT_EQ(t.upload(t.first_), gpu::success);
         ASSERT_EQ(gpu::device_synchronize(), gpu::success);
         std::array<std::uint8_t, bytes> back{};
         ASSERT_EQ(gpu::memcpy(back.data(), t.source_, bytes, gpu::memcpy_device_to_host),
                   gpu::success);
       },
       {}},
  };
  for (const char* order : {"forward", "reverse", "random:5"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(order) + ": " + c.name);
      tvx_sim_reset();
      tvx_sim_set_order_check(1);
      ASSERT_EQ(tvx_sim_set_schedule(order), 0);
      const std::string fault = fault_of([&] { c.work(*this); });
      if (c.parties.empty()) {
        EXPECT_EQ(fault, "");
        continue;
      }
      EXPECT_EQ(fault.rfind("stream-order fault: ", 0), 0u) << fault;
      for (const std::string& party : c.parties) {
        EXPECT_TRUE(std::regex_search(fault, std::regex(party))) << party << " in " << fault;
      }
      EXPECT_NE(fault.find("; no stream order, legacy-stream rule, event wait or host "
                           "synchronisation orders the two"),
                std::string::npos)
          << fault;
    }
  }
}

// The fault names both operations: what each is, its place in its stream and the bytes.
TEST_F(OrderCheckTest, TheFaultNamesBothOperations) {
  ASSERT_EQ(gpu::memcpy(source_, host_.data(), bytes, gpu::memcpy_host_to_device), gpu::success);
  ASSERT_EQ(gpu::memset_async(target_, 0, bytes, first_), gpu::success);
  ASSERT_EQ(copy_across(first_), gpu::success);
  EXPECT_EQ(gpu::stream_synchronize(first_), gpu::error_launch_failure);
  char text[512] = {};
  tvx_sim_fault_text(0, text, sizeof text);
  const std::string fault = text;
  EXPECT_NE(fault.find("a device-to-device copy of 64 bytes (operation 2 of non-blocking stream "),
            std::string::npos)
      << fault;
  EXPECT_NE(fault.find(" reads 64 bytes at offset 0 of a 64-byte device allocation, which a "
                       "host-to-device copy of 64 bytes (operation "),
            std::string::npos)
      << fault;
  EXPECT_NE(fault.find(" of the legacy stream of device 0) wrote"), std::string::npos) << fault;
}

// The check can be turned off, for timing runs.
TEST_F(OrderCheckTest, TurnedOffItReportsNothing) {
  tvx_sim_set_order_check(0);
  EXPECT_EQ(fault_of([&] {
              ASSERT_EQ(gpu::memcpy(source_, host_.data(), bytes, gpu::memcpy_host_to_device),
                        gpu::success);
              ASSERT_EQ(copy_across(first_), gpu::success);
            }),
            "");
}

}  // namespace
}  // namespace tvx::test
