// tvx_test_cuda_probe: its text on a working CPU device and the text of each failing step.

#include <gtest/gtest.h>

#include <string>

#include "pack/kernels/noise_kernels.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

class CudaProbe : public PackDeviceTest {
 protected:
  std::string probe(tvx_status expected, int* count = nullptr) {
    char text[256] = "unwritten";
    EXPECT_EQ(linked_pack().cuda_probe(count, text, sizeof text), expected);
    return text;
  }
};

TEST_F(CudaProbe, ReportsTheDevice) {
  // One device, whatever TVX_SIM_DEVICE_COUNT says.
  ASSERT_EQ(tvx_sim_set_device_count(1), 0);
  gpu::DeviceProperties properties{};
  ASSERT_EQ(gpu::get_device_properties(&properties, 0), gpu::success);
  std::size_t free = 0, total = 0;
  ASSERT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  int count = -1;
  EXPECT_EQ(probe(TVX_OK, &count), "count=1 cc=12.0 free=" + std::to_string(free) + " " +
                                       properties.name);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(probe(TVX_OK).rfind("count=1 cc=12.0 ", 0), 0u);
}

TEST_F(CudaProbe, NoBufferIsRefusedWithoutTouchingTheDevice) {
  char text[8] = "x";
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device), 0);
  EXPECT_EQ(linked_pack().cuda_probe(nullptr, nullptr, 8), TVX_E_INVALID);
  EXPECT_EQ(linked_pack().cuda_probe(nullptr, text, 0), TVX_E_INVALID);
  EXPECT_STREQ(text, "x");
  // The armed failure is still there: nothing selected the device.
  EXPECT_EQ(gpu::set_device(0), gpu::error_invalid_device);
}

TEST_F(CudaProbe, EachFailingStepHasItsText) {
  const auto text = [](gpu::Error e) { return std::string(gpu::get_error_string(e)); };
  ASSERT_EQ(tvx_sim_set_device_count(0), 0);
  EXPECT_EQ(probe(TVX_E_GPU), "cudaGetDeviceCount: " + text(gpu::error_no_device));
  tvx_sim_reset();
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 1, gpu::error_invalid_device), 0);
  EXPECT_EQ(probe(TVX_E_GPU), "cudaSetDevice: " + text(gpu::error_invalid_device));
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 1, gpu::error_initialization), 0);
  EXPECT_EQ(probe(TVX_E_GPU), "cudaGetDeviceProperties: " + text(gpu::error_initialization));
  // The device-information routine selects the device again and reads its properties.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_SET_DEVICE, 2, gpu::error_invalid_device), 0);
  EXPECT_EQ(probe(TVX_E_GPU), "kp_device_info=-6 free=0 total=0");
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_PROPERTIES, 2, gpu::error_initialization), 0);
  EXPECT_EQ(probe(TVX_E_GPU), "kp_device_info=-6 free=0 total=0");
}

TEST_F(CudaProbe, AFaultedProcessFailsTheDeviceSelection) {
  // A kernel that faults with an illegal address poisons the process: selecting a device, the
  // first call that needs its context, answers the fault.
  ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_KERNEL, 1, gpu::error_illegal_address), 0);
  void* out = nullptr;
  ASSERT_EQ(gpu::malloc(&out, 64), gpu::success);
  const std::uint8_t key[32] = {};
  ASSERT_EQ(noise_kernels::launch_expand(nullptr, key, static_cast<std::int8_t*>(out), 64),
            noise_kernels::full_ok);
  EXPECT_EQ(gpu::device_synchronize(), gpu::error_illegal_address);
  const std::string probed = probe(TVX_E_GPU);
  EXPECT_EQ(probed, "cudaSetDevice: " + std::string(gpu::get_error_string(
                                             gpu::error_illegal_address)));
  tvx_sim_reset();
  EXPECT_EQ(gpu::free(out), gpu::success);
}

}  // namespace
}  // namespace tvx::pack_test
