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

// The kernel's 40000 static bytes are known before it ever ran, as a CUDA module knows them:
// the attribute call and the launch count them from the start.
TEST_F(SharedMemoryTest, StaticSharedMemoryCountsBeforeTheFirstLaunch) {
  const void* kernel = large_static_shared_kernel_id();
  const int attribute = tvx::sim::func_attribute_max_dynamic_shared_memory_size;
  tvx::sim::FuncAttributes attributes{};
  ASSERT_EQ(tvx::sim::func_get_attributes(&attributes, kernel), 0);
  EXPECT_EQ(attributes.shared_size_bytes, 40000u);
  EXPECT_EQ(attributes.max_dynamic_shared_size_bytes, 49152 - 40000);
  EXPECT_EQ(tvx::sim::func_set_attribute(kernel, attribute, 101376 - 40000 + 1),
            tvx::sim::error_invalid_value);
  std::vector<std::uint32_t> out(64);
  EXPECT_EQ(launch_large_static_shared(49152 - 40000 + 1, out.data(), nullptr),
            tvx::sim::error_invalid_value);
  ASSERT_EQ(tvx::sim::func_set_attribute(kernel, attribute, 101376 - 40000), 0);
  for (const char* order : {"forward", "reverse", "random:3"}) {
    ASSERT_EQ(tvx_sim_set_schedule(order), 0);
    ASSERT_EQ(finish(launch_large_static_shared(101376 - 40000, out.data(), nullptr)), 0)
        << order << ": " << fault_text();
    for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(out[t], 2 * t) << order;
  }
}

// A block that declares more static shared memory than its kernel registered faults at the
// declaration, so the registration cannot fall behind the kernel.
TEST_F(SharedMemoryTest, ADeclarationPastTheRegisteredStaticSizeFaults) {
  std::vector<std::uint32_t> out(64);
  for (const char* order : {"forward", "reverse", "random:3"}) {
    tvx_sim_reset();
    ASSERT_EQ(tvx_sim_set_schedule(order), 0);
    EXPECT_EQ(finish(launch_unregistered_static_shared(out.data(), nullptr)),
              tvx::sim::error_launch_out_of_resources)
        << order;
    EXPECT_NE(fault_text().find("__shared__ buffer (256 bytes) takes"), std::string::npos)
        << order << ": " << fault_text();
    EXPECT_NE(fault_text().find("registered for it: 0 bytes in use of 0"), std::string::npos)
        << order << ": " << fault_text();
  }
}

}  // namespace
}  // namespace tvx::device_tests
