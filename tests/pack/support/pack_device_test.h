#pragma once
// The static library's side of the tests: its function table and exports, device memory
// read back through the runtime layer, and a fixture on a clean CPU device that leaves no
// stream, event or allocation behind.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "pack/runtime/device_buffer.h"
#include "pack/runtime/gpu_runtime.h"
#include "sim/runtime/faults.h"
#include "sim/runtime/inspect.h"
#include "support/pack_api.h"

namespace tvx::pack_test {

// The function table and exports of the linked static library.
const PackApi& linked_pack();

class PackDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tvx_sim_reset();
    ASSERT_EQ(gpu::set_device(0), gpu::success);
  }
  // Runs after the members of a derived fixture (its sessions) are gone.
  ~PackDeviceTest() override {
    tvx_sim_reset();
    EXPECT_EQ(tvx_sim_live_streams(), 0);
    EXPECT_EQ(tvx_sim_live_events(), 0);
    EXPECT_EQ(tvx_sim_live_allocations(), 0);
  }
};

// `count` values of type T copied from device memory (synchronously, on the default stream).
template <class T>
std::vector<T> read_device(const void* device, std::size_t count) {
  std::vector<T> host(count);
  EXPECT_EQ(gpu::memcpy(host.data(), device, count * sizeof(T), gpu::memcpy_device_to_host),
            gpu::success);
  return host;
}

// The values of `host` written to device memory. A copy from pageable memory may still be on
// its way when it returns; the default stream's synchronisation completes it, so work on any
// stream queued afterwards sees the bytes.
template <class T>
void write_device(void* device, const std::vector<T>& host) {
  ASSERT_EQ(gpu::memcpy(device, host.data(), host.size() * sizeof(T), gpu::memcpy_host_to_device),
            gpu::success);
  ASSERT_EQ(gpu::stream_synchronize(nullptr), gpu::success);
}

// A device buffer of `count` values of T, filled with `fill`.
template <class T>
pack::DeviceBuffer device_array(std::size_t count, T fill) {
  pack::DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(count * sizeof(T)), gpu::success);
  write_device(buffer.get(), std::vector<T>(count, fill));
  return buffer;
}

template <class T>
pack::DeviceBuffer device_copy(const std::vector<T>& host) {
  pack::DeviceBuffer buffer;
  EXPECT_EQ(buffer.allocate(host.size() * sizeof(T)), gpu::success);
  write_device(buffer.get(), host);
  return buffer;
}

}  // namespace tvx::pack_test
