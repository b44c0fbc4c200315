#pragma once
// Fixture of the device-feature tests: kernels run on the CPU device through the launch
// helper, on the default stream; every test starts and ends with a device free of faults.

#include <gtest/gtest.h>

#include <string>

#include "sim/runtime/faults.h"
#include "sim/runtime/inspect.h"
#include "sim/runtime/stream.h"

namespace tvx::device_tests {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { tvx_sim_reset(); }
  void TearDown() override { tvx_sim_reset(); }
};

// The launch's error, else what the kernel left on the device once it has run (0: none).
inline int finish(int launch_error) {
  if (launch_error != 0) return launch_error;
  return tvx::sim::device_synchronize();
}

// What the faulting device code said.
inline std::string fault_text() {
  char text[2048];
  tvx_sim_fault_text(0, text, sizeof text);
  return text;
}

}  // namespace tvx::device_tests
