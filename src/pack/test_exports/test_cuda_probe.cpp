// tvx_test_cuda_probe: what the runtime says of device 0, step by step.

#include <cstdio>

#include "pack/entry/entry_rules.h"
#include "pack/runtime/device_info.h"

namespace tvx::pack {

// Each step that fails ends the probe with TVX_E_GPU and leaves the step's name and the runtime's
// error text in `buffer`, which so tells how far the device got. `count` may be null; it is
// written as soon as the device count is known, so it can hold a value although a later step
// failed.
TVX_PACK_EXPORT tvx_status tvx_test_cuda_probe(std::int32_t* count, char* buffer,
                                               std::uint64_t capacity) noexcept {
  if (buffer == nullptr || capacity == 0) return TVX_E_INVALID;
  buffer[0] = '\0';
  const auto fail = [&](const char* step, gpu::Error error) {
    std::snprintf(buffer, capacity, "%s: %s", step, gpu::get_error_string(error));
    return TVX_E_GPU;
  };
  int devices = 0;
  if (const gpu::Error e = gpu::get_device_count(&devices)) return fail("cudaGetDeviceCount", e);
  if (count != nullptr) *count = devices;
  gpu::DeviceProperties properties{};
  std::size_t free = 0, total = 0;
  // The memory query below answers for the current device, so device 0 has to be made current
  // first.
  if (const gpu::Error e = gpu::set_device(0)) return fail("cudaSetDevice", e);
  if (const gpu::Error e = gpu::get_device_properties(&properties, 0))
    return fail("cudaGetDeviceProperties", e);
  if (const gpu::Error e = gpu::mem_get_info(&free, &total)) return fail("cudaMemGetInfo", e);
  DeviceInfo info;
  if (const tvx_status s = read_device_info(0, info); s != TVX_OK) {
    // These numbers come from `info`, not from the `free` and `total` read above.
    std::snprintf(buffer, capacity, "kp_device_info=%d free=%llu total=%llu", s,
                  static_cast<unsigned long long>(info.free),
                  static_cast<unsigned long long>(info.total));
    return TVX_E_GPU;
  }
  std::snprintf(buffer, capacity, "count=%d cc=%d.%d free=%llu %s", devices, properties.major,
                properties.minor, static_cast<unsigned long long>(free), properties.name);
  return TVX_OK;
}

}  // namespace tvx::pack
