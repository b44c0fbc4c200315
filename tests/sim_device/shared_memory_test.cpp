// Shared memory on the CPU device: every block has its own, static and dynamic, and the limits
// a GPU puts on it hold.

#include <cstdint>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/sync_kernels.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/kernel_attributes.h"

namespace tvx::device_tests {
namespace {

class SharedMemoryTest : public DeviceTest {};

TEST_F(SharedMemoryTest, EachBlockKeepsItsOwnStaticAndDynamicSharedMemory) {
  constexpr unsigned blocks = 96;
  std::vector<std::uint32_t> changed(blocks, 1);
  ASSERT_EQ(finish(launch_shared_isolation(blocks, 40, changed.data(), nullptr)), 0)
      << fault_text();
  for (unsigned b = 0; b < blocks; ++b) EXPECT_EQ(changed[b], 0u) << "block " << b;
}

TEST_F(SharedMemoryTest, StaticSharedMemoryCountsAgainstTheBlockLimit) {
  const void* kernel = large_static_shared_kernel_id();
  // Before its first launch nothing knows the kernel's 40000 static bytes, so 62000 dynamic
  // bytes are granted; the block itself finds the 101376-byte limit broken.
  ASSERT_EQ(tvx::sim::func_set_attribute(kernel, tvx::sim::func_attribute_max_dynamic_shared_memory_size, 62000), 0);
  std::vector<std::uint32_t> out(64);
  EXPECT_EQ(finish(launch_large_static_shared(62000, out.data(), nullptr)),
            tvx::sim::error_launch_out_of_resources);
  EXPECT_NE(fault_text().find("__shared__ buffer (40000 bytes) exceeds"), std::string::npos)
      << fault_text();
  tvx_sim_reset();
  ASSERT_EQ(finish(launch_large_static_shared(8000, out.data(), nullptr)), 0) << fault_text();
  for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(out[t], 2 * t);
  // Once it ran, its static size is known and the launch itself is refused.
  EXPECT_EQ(tvx::sim::kernel_static_shared_memory(kernel), 40000u);
  EXPECT_EQ(launch_large_static_shared(62000, out.data(), nullptr), tvx::sim::error_invalid_value);
}

}  // namespace
}  // namespace tvx::device_tests
