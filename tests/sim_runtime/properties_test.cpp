// Devices, their properties and the settings they come from.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

// Checks what the runtime reports about its devices by default, after tvx_sim_* calls change them,
// and when environment variables configure them. The fixture-based tests run in this process and
// rely on the reset around each test. The SimSettings tests start a child process per
// configuration, because the environment counts only at the runtime's first use. Each child clears
// inherited settings, applies its own, makes the runtime calls and exits with its number of
// mismatches.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST_F(SimRuntimeTest, DefaultDeviceIsOneComputeCapability12Device) {
  // Starts at -1 so that a call which succeeds without writing the count is noticed.
  int count = -1;
  ASSERT_EQ(gpu::get_device_count(&count), gpu::success);
  EXPECT_EQ(count, 1);
  gpu::DeviceProperties p{};
  ASSERT_EQ(gpu::get_device_properties(&p, 0), gpu::success);
  EXPECT_EQ(p.major, 12);
  EXPECT_EQ(p.minor, 0);
  EXPECT_EQ(p.multiprocessor_count, 48);
  EXPECT_EQ(p.total_global_memory, 8 * gib);
  // The three limits are 48, 99 and 100 KiB: the opt-in limit for a block stays 1 KiB below what a
  // multiprocessor has.
  EXPECT_EQ(p.shared_memory_per_block, 49152u);
  EXPECT_EQ(p.shared_memory_per_block_optin, 101376u);
  EXPECT_EQ(p.shared_memory_per_multiprocessor, 102400u);
  EXPECT_EQ(p.max_threads_per_block, 1024);
  EXPECT_EQ(p.warp_size, 32);
  EXPECT_GT(std::strlen(p.name), 0u);
  std::size_t free = 0, total = 0;
  ASSERT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  EXPECT_EQ(total, 8 * gib);
  // Equality holds only because no allocation is live when a test starts.
  EXPECT_EQ(free, total);
}

TEST_F(SimRuntimeTest, DeviceIndexOutsideTheCountIsAnInvalidDevice) {
  ASSERT_EQ(tvx_sim_set_device_count(3), 0);
  gpu::DeviceProperties p{};
  // With three devices the valid indices are 0 to 2, so the list covers one below, one just past
  // the end and one far beyond.
  for (int device : {-1, 3, 64}) {
    EXPECT_EQ(gpu::set_device(device), gpu::error_invalid_device) << device;
    EXPECT_EQ(gpu::get_device_properties(&p, device), gpu::error_invalid_device) << device;
  }
  EXPECT_EQ(gpu::set_device(2), gpu::success);
  EXPECT_EQ(gpu::get_device_properties(&p, 2), gpu::success);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_invalid_device), "invalid device ordinal");
  // Device 0 exists, so this refusal is about the null output pointer and carries a different
  // code.
  EXPECT_EQ(gpu::get_device_properties(nullptr, 0), gpu::error_invalid_value);
}

TEST_F(SimRuntimeTest, NoDevicesAnswerNoDevice) {
  ASSERT_EQ(tvx_sim_set_device_count(0), 0);
  int count = -1;
  // The call fails and still writes 0, so a caller that looks only at the count sees that there is
  // nothing to use.
  EXPECT_EQ(gpu::get_device_count(&count), gpu::error_no_device);
  EXPECT_EQ(count, 0);
  void* p = nullptr;
  EXPECT_EQ(gpu::malloc(&p, 16), gpu::error_no_device);
  // With no devices at all, index 0 answers "no device" and not "invalid device".
  EXPECT_EQ(gpu::set_device(0), gpu::error_no_device);
  EXPECT_STREQ(gpu::get_error_string(gpu::error_no_device), "no CUDA-capable device is detected");
}

TEST_F(SimRuntimeTest, CurrentDeviceIsPerHostThread) {
  ASSERT_EQ(tvx_sim_set_device_count(2), 0);
  // Gives device 1 only 1 MiB while device 0 keeps its 8 GiB, so the free byte count reveals which
  // device a thread is using.
  ASSERT_EQ(tvx_sim_set_free_memory(1, 1 << 20), 0);
  ASSERT_EQ(gpu::set_device(1), gpu::success);
  std::size_t free = 0, total = 0;
  ASSERT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  EXPECT_EQ(free, std::size_t{1} << 20);
  std::size_t other_free = 0;
  std::thread other([&] { gpu::mem_get_info(&other_free, &total); });
  // The thread writes both results through references, so they can be read only after the join.
  other.join();
  EXPECT_EQ(other_free, 8 * gib);  // a new thread starts on device 0
}

TEST_F(SimRuntimeTest, InjectedComputeCapabilityIsReported) {
  ASSERT_EQ(tvx_sim_set_compute_capability(0, 8, 9), 0);
  gpu::DeviceProperties p{};
  ASSERT_EQ(gpu::get_device_properties(&p, 0), gpu::success);
  EXPECT_EQ(p.major, 8);
  EXPECT_EQ(p.minor, 9);
  // Capability 0.0 is refused with 1, and device index 64 with 101, the code for a bad device.
  EXPECT_EQ(tvx_sim_set_compute_capability(0, 0, 0), 1);
  EXPECT_EQ(tvx_sim_set_compute_capability(64, 12, 0), 101);
  // Reset drops the injected 8.9, so the default major version is reported again.
  tvx_sim_reset();
  ASSERT_EQ(gpu::get_device_properties(&p, 0), gpu::success);
  EXPECT_EQ(p.major, 12);
}

// One row pairs environment variables with what must be reported. All devices of a row share the
// same expected values, and count is also the first invalid index.
struct SettingsCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> environment;
  int count;
  int major;
  int minor;
  int multiprocessors;
  std::uint64_t total_memory;
};

// Runs in a child process, where a failed gtest expectation would not reach the parent. Mismatches
// are therefore counted and passed back as the exit status.
void check_settings(const SettingsCase& c) {
  // Clearing and setting must both come before the first runtime call, since later changes to the
  // environment would not be picked up.
  clear_sim_settings();
  for (const auto& [key, value] : c.environment) setenv(key, value, 1);
  ChildChecks check;
  int count = -1;
  check.equal(gpu::get_device_count(&count), gpu::success, "device count status");
  check.equal(count, c.count, "device count");
  for (int device = 0; device < c.count; ++device) {
    gpu::DeviceProperties p{};
    check.equal(gpu::get_device_properties(&p, device), gpu::success, "properties status");
    check.equal(p.major, c.major, "major");
    check.equal(p.minor, c.minor, "minor");
    check.equal(p.multiprocessor_count, c.multiprocessors, "multiprocessors");
    check.equal(p.total_global_memory, c.total_memory, "total memory");
    check.equal(gpu::set_device(device), gpu::success, "set device");
    std::size_t free = 0, total = 0;
    check.equal(gpu::mem_get_info(&free, &total), gpu::success, "memory info status");
    check.equal(total, c.total_memory, "memory info total");
  }
  gpu::DeviceProperties p{};
  check.equal(gpu::get_device_properties(&p, c.count), gpu::error_invalid_device, "past last");
  check.exit();
}

TEST(SimSettings, EnvironmentSetsTheDevicesAtFirstUse) {
  // A variable that a row leaves out keeps its default. The memory values are plain byte counts:
  // 34359738368 is 32 * 2^30 and 1048576 is 2^20.
  const SettingsCase cases[] = {
      {"defaults", {}, 1, 12, 0, 48, 8 * gib},
      {"three devices", {{"TVX_SIM_DEVICE_COUNT", "3"}}, 3, 12, 0, 48, 8 * gib},
      {"capability 8.9", {{"TVX_SIM_CC", "8.9"}}, 1, 8, 9, 48, 8 * gib},
      {"a large part",
       {{"TVX_SIM_SM_COUNT", "170"}, {"TVX_SIM_TOTAL_MEMORY", "34359738368"}},
       1,
       12,
       0,
       170,
       32 * gib},
      {"all four",
       {{"TVX_SIM_DEVICE_COUNT", "2"},
        {"TVX_SIM_CC", "12.1"},
        {"TVX_SIM_SM_COUNT", "1"},
        {"TVX_SIM_TOTAL_MEMORY", "1048576"}},
       2,
       12,
       1,
       1,
       std::uint64_t{1} << 20},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a process of its own, because a runtime that has already started would keep
    // the first row's settings.
    TVX_EXPECT_IN_CHILD(check_settings(c));
  }
}

// After a bad setting every call must fail with the initialisation error, not just the first one,
// so three different calls are tried in turn.
void check_refused_setting(const char* key, const char* value) {
  clear_sim_settings();
  setenv(key, value, 1);
  ChildChecks check;
  int count = -1;
  void* p = nullptr;
  check.equal(gpu::get_device_count(&count), gpu::error_initialization, "device count");
  check.equal(gpu::set_device(0), gpu::error_initialization, "set device");
  check.equal(gpu::malloc(&p, 16), gpu::error_initialization, "malloc");
  // Reads the error left by the failed malloc above, then checks its text.
  check.equal(std::string(gpu::get_error_string(gpu::get_last_error())),
              std::string("initialization error"), "last error text");
  check.exit();
}

TEST(SimSettings, MalformedSettingFailsInitialisation) {
  // The whole value must parse and be in range. A device count of 65 is too large, "12" lacks its
  // minor part, "12.10" is refused although 12.1 is accepted above, and "8GiB" is refused for its
  // suffix.
  const std::pair<const char*, const char*> cases[] = {
      {"TVX_SIM_DEVICE_COUNT", "two"},
      {"TVX_SIM_DEVICE_COUNT", "65"},
      {"TVX_SIM_DEVICE_COUNT", "-1"},
      {"TVX_SIM_CC", "12"},
      {"TVX_SIM_CC", "12.x"},
      {"TVX_SIM_CC", "12.10"},
      {"TVX_SIM_CC", ""},
      {"TVX_SIM_SM_COUNT", "0"},
      {"TVX_SIM_TOTAL_MEMORY", "1000"},
      {"TVX_SIM_TOTAL_MEMORY", "8GiB"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    TVX_EXPECT_IN_CHILD(check_refused_setting(key, value));
  }
}

}  // namespace
}  // namespace tvx::test
