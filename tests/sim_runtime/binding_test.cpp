// The runtime is bound once, at first use; when binding fails every operation answers 801 and
// error strings are empty.

#include <string>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

// Calls the runtime's operations in a process whose binding was refused, and separately shows that
// refusing after a successful binding changes nothing. The first check runs in a child because
// binding happens once per process: the parent may be bound already, and a refusal there would
// have no effect. The child gathers its comparisons in ChildChecks and finishes through
// check.exit(), so a mismatch surfaces in the parent's TVX_EXPECT_IN_CHILD.
void check_every_operation_unsupported() {
  // This has to precede the first gpu call, since that call binds the runtime and a later refusal
  // is ignored.
  tvx_sim_refuse_binding();
  ChildChecks check;
  constexpr gpu::Error no = gpu::error_not_supported;
  int n = 0;
  float ms = 0;
  std::size_t free = 0, total = 0;
  void* p = nullptr;
  char buffer[8] = {};
  gpu::DeviceProperties properties{};
  gpu::Stream stream = nullptr;
  gpu::Event event = nullptr;
  // Only the address matters, as the identity of a kernel; the value is never read here.
  static const char kernel = 0;
  check.equal(gpu::set_device(0), no, "set_device");
  check.equal(gpu::get_device_properties(&properties, 0), no, "get_device_properties");
  check.equal(gpu::get_device_count(&n), no, "get_device_count");
  check.equal(gpu::mem_get_info(&free, &total), no, "mem_get_info");
  check.equal(gpu::malloc(&p, 16), no, "malloc");
  check.equal(gpu::free(nullptr), no, "free");
  check.equal(gpu::host_alloc(&p, 16, 3), no, "host_alloc");
  check.equal(gpu::host_get_device_pointer(&p, buffer, 0), no, "host_get_device_pointer");
  check.equal(gpu::free_host(nullptr), no, "free_host");
  check.equal(gpu::memcpy(buffer, buffer, 0, gpu::memcpy_host_to_device), no, "memcpy");
  check.equal(gpu::memcpy_async(buffer, buffer, 0, gpu::memcpy_host_to_device, nullptr), no,
              "memcpy_async");
  check.equal(gpu::memset(buffer, 0, 0), no, "memset");
  check.equal(gpu::memset_async(buffer, 0, 0, nullptr), no, "memset_async");
  check.equal(gpu::stream_create_with_flags(&stream, 1), no, "stream_create_with_flags");
  check.equal(gpu::stream_synchronize(nullptr), no, "stream_synchronize");
  check.equal(gpu::stream_destroy(nullptr), no, "stream_destroy");
  check.equal(gpu::device_synchronize(), no, "device_synchronize");
  check.equal(gpu::event_create(&event), no, "event_create");
  check.equal(gpu::event_record(nullptr, nullptr), no, "event_record");
  check.equal(gpu::event_synchronize(nullptr), no, "event_synchronize");
  check.equal(gpu::event_elapsed_time(&ms, nullptr, nullptr), no, "event_elapsed_time");
  check.equal(gpu::event_destroy(nullptr), no, "event_destroy");
  check.equal(gpu::func_set_attribute(&kernel, 8, 0), no, "func_set_attribute");
  check.equal(gpu::occupancy_max_active_blocks_per_multiprocessor(&n, &kernel, 256, 0, 0), no,
              "occupancy");
  // The query itself answers 801 here, instead of handing back and clearing a recorded error.
  check.equal(gpu::get_last_error(), no, "get_last_error");
  check.equal(
      gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", &p, 12000, 0, nullptr), no,
      "get_driver_entry_point_by_version");
  // 801 has a text once the runtime is bound, so an empty string here shows that the text comes
  // through the binding too.
  for (gpu::Error e : {0, 1, 801}) {
    check.equal(std::string(gpu::get_error_string(e)), std::string(), "error string");
  }
  check.exit();
}

TEST(SimBinding, FailedBindingAnswersNotSupportedEverywhere) {
  TVX_EXPECT_IN_CHILD(check_every_operation_unsupported());
}

TEST_F(SimRuntimeTest, BindingHappensOnceAtFirstUse) {
  // This process is bound already: refusing now changes nothing.
  tvx_sim_refuse_binding();
  // Starts at 0 so that the expected 1 can only come from the call.
  int count = 0;
  EXPECT_EQ(gpu::get_device_count(&count), gpu::success);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(gpu::get_error_string(801), "operation not supported");
}

}  // namespace
}  // namespace tvx::test
