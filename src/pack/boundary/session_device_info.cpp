// session_device_info.

#include <algorithm>

#include "pack/entry/entry_rules.h"
#include "pack/session/device_estimate.h"
#include "pack/session/session_registry.h"
#include "pack/session/session_slots.h"

namespace tvx::pack {

tvx_status session_device_info(std::uint64_t handle, tvx_device_info* info) noexcept {
  return guarded("device_info", [&] {
    if (info == nullptr) return TVX_E_INVALID;
    clear_output(info);
    const std::shared_ptr<Session> session = find_session(handle);
    if (session == nullptr) return TVX_E_INVALID;
    const Session& s = *session;
    gpu::DeviceProperties properties{};
    std::size_t free = 0, total = 0;
    if (s.select_device() != TVX_OK ||
        gpu::get_device_properties(&properties, int(s.device)) != gpu::success ||
        gpu::mem_get_info(&free, &total) != gpu::success) {
      return TVX_E_GPU;
    }
    const std::uint64_t need = s.configured ? buffer_set_need(s.config) : unconfigured_need;
    info->fixed_a = 5;
    info->max_jobs = max_jobs(total, need);
    info->fixed_b = 256;
    info->fixed_c = 256;
    info->suggested_jobs = std::min<std::uint32_t>(info->max_jobs, 4);
    info->total_bytes = total;
    info->free_bytes = free;
    return TVX_OK;
  });
}

}  // namespace tvx::pack
