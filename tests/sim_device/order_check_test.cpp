// The stream-order check on kernels: what a kernel's blocks read and write of device memory
// counts as the kernel's access, against the copies and kernels of other streams. Each faulty
// case runs under every schedule order, as does its twin, which orders the same work.

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/sync_kernels.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/event.h"
#include "sim/runtime/memory.h"

namespace tvx::device_tests {
namespace {

using tvx::sim::Event;
using tvx::sim::Stream;

constexpr std::size_t bytes = 64 * 16;  // one block of the vector copy

class KernelOrderTest : public DeviceTest {
 public:
  void SetUp() override {
    DeviceTest::SetUp();
    if (tvx_sim_access_checks_built() == 0) GTEST_SKIP() << "kernel accesses are not seen";
    tvx_sim_set_order_check(1);
    for (void** p : {&in_, &middle_, &out_}) ASSERT_EQ(sim::device_malloc(p, bytes), 0);
    ASSERT_EQ(sim::stream_create(&first_, sim::stream_non_blocking), 0);
    ASSERT_EQ(sim::stream_create(&second_, sim::stream_non_blocking), 0);
    ASSERT_EQ(sim::event_create(&event_), 0);
  }
  void TearDown() override {
    tvx_sim_reset();
    if (event_ != nullptr) {
      EXPECT_EQ(sim::event_destroy(event_), 0);
    }
    for (Stream* s : {first_, second_}) {
      if (s != nullptr) {
        EXPECT_EQ(sim::stream_destroy(s), 0);
      }
    }
    for (void* p : {in_, middle_, out_}) EXPECT_EQ(sim::device_free(p), 0);
    DeviceTest::TearDown();
  }

  int copy(const void* from, void* to, Stream* stream) {
    return launch_vector_copy(1, static_cast<const std::uint8_t*>(from),
                              static_cast<std::uint8_t*>(to), 0, 1, stream);
  }
  int upload() {
    return sim::copy_memory(in_, host_.data(), bytes, sim::copy_host_to_device);
  }

  std::vector<std::uint8_t> host_ = std::vector<std::uint8_t>(bytes, 5);
  void *in_ = nullptr, *middle_ = nullptr, *out_ = nullptr;
  Stream *first_ = nullptr, *second_ = nullptr;
  Event* event_ = nullptr;
};

struct Case {
  std::string name;
  std::function<void(KernelOrderTest&)> work;
  std::vector<std::string> parties;  // patterns the fault text names; none for a twin
};

TEST_F(KernelOrderTest, ReportsUnorderedKernelsAndPassesTheirOrderedTwins) {
  using T = KernelOrderTest;
  const std::string kernel = R"(kernel [\w:() ]*vector_copy_kernel \(operation \d+ of non-blocking)";
  const std::vector<Case> cases = {
      {"a kernel on a non-blocking stream reads a pageable copy",
       [](T& t) {
         ASSERT_EQ(t.upload(), 0);
         ASSERT_EQ(t.copy(t.in_, t.out_, t.first_), 0);
       },
       {kernel, R"(which a host-to-device copy of 1024 bytes \(operation \d+ of the legacy)"}},
      {"twin: the default stream synchronised first",
       [](T& t) {
         ASSERT_EQ(t.upload(), 0);
         ASSERT_EQ(sim::stream_synchronize(nullptr), 0);
         ASSERT_EQ(t.copy(t.in_, t.out_, t.first_), 0);
       },
       {}},
      // Either kernel may run first, so the middle buffer holds bytes before: the reader that
      // runs first must meet the order check, not the check of bytes nothing wrote.
      {"two streams' kernels without an event",
       [](T& t) {
         ASSERT_EQ(t.upload(), 0);
         ASSERT_EQ(sim::copy_memory(t.middle_, t.host_.data(), bytes, sim::copy_host_to_device),
                   0);
         ASSERT_EQ(sim::device_synchronize(), 0);
         ASSERT_EQ(t.copy(t.in_, t.middle_, t.first_), 0);
         ASSERT_EQ(t.copy(t.middle_, t.out_, t.second_), 0);
       },
       {kernel, R"(which kernel [\w:() ]*vector_copy_kernel \(operation \d+ of non-blocking)"}},
      {"twin: the second stream waits for an event of the first",
       [](T& t) {
         ASSERT_EQ(t.upload(), 0);
         ASSERT_EQ(sim::device_synchronize(), 0);
         ASSERT_EQ(t.copy(t.in_, t.middle_, t.first_), 0);
         ASSERT_EQ(sim::event_record(t.event_, t.first_), 0);
         ASSERT_EQ(sim::stream_wait_event(t.second_, t.event_), 0);
         ASSERT_EQ(t.copy(t.middle_, t.out_, t.second_), 0);
       },
       {}},
      // A kernel reading what it wrote itself, and a copy of its output on its own stream.
      {"twin: one stream",
       [](T& t) {
         ASSERT_EQ(sim::copy_memory_async(t.in_, t.host_.data(), bytes, sim::copy_host_to_device,
                                          t.first_),
                   0);
         ASSERT_EQ(t.copy(t.in_, t.middle_, t.first_), 0);
         ASSERT_EQ(t.copy(t.middle_, t.middle_, t.first_), 0);
         ASSERT_EQ(sim::copy_memory_async(t.out_, t.middle_, bytes, sim::copy_device_to_device,
                                          t.first_),
                   0);
       },
       {}},
  };
  for (const char* order : {"forward", "reverse", "random:9"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(order) + ": " + c.name);
      tvx_sim_reset();
      tvx_sim_set_order_check(1);
      ASSERT_EQ(tvx_sim_set_schedule(order), 0);
      c.work(*this);
      const int result = sim::device_synchronize();
      if (c.parties.empty()) {
        EXPECT_EQ(result, 0) << fault_text();
        continue;
      }
      EXPECT_EQ(result, sim::error_launch_failure);
      const std::string fault = fault_text();
      EXPECT_EQ(fault.rfind("stream-order fault: ", 0), 0u) << fault;
      for (const std::string& party : c.parties) {
        EXPECT_TRUE(std::regex_search(fault, std::regex(party))) << party << " in " << fault;
      }
    }
  }
}

}  // namespace
}  // namespace tvx::device_tests
