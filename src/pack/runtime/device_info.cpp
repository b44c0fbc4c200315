/*
 * Selects the device first, because the memory query takes no device argument and answers for the
 * current one.
 */
#include "pack/runtime/device_info.h"

namespace tvx::pack {

tvx_status read_device_info(int device, DeviceInfo& info) {
  if (gpu::set_device(device) != gpu::success ||
      gpu::get_device_properties(&info.properties, device) != gpu::success ||
      gpu::mem_get_info(&info.free, &info.total) != gpu::success) {
    return TVX_E_GPU;
  }
  return TVX_OK;
}

}  // namespace tvx::pack
