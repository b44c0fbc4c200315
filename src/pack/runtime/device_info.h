#pragma once
// The device-information routine: a device selected, its properties and its memory read.

#include <cstddef>

#include "pack/runtime/gpu_runtime.h"
#include "tvx/pack.h"

namespace tvx::pack {

struct DeviceInfo {
  gpu::DeviceProperties properties{};
  std::size_t free = 0;
  std::size_t total = 0;
};

// TVX_OK, or TVX_E_GPU when a step fails (the steps after it are not made).
tvx_status read_device_info(int device, DeviceInfo& info);

}  // namespace tvx::pack
