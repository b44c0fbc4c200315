// session_rebuild_a and session_export: the host rebuild of noisy A rows and the openings
// after a hit. Neither is part of this build yet; both check their arguments and the handle
// and then answer TVX_E_UNSUPPORTED, with the reason in the last-error text.

#include "pack/host/boundary.h"
#include "pack/host/session_registry.h"
#include "pack/host/session_slots.h"

namespace tvx::pack {

tvx_status session_rebuild_a(std::uint64_t handle, const tvx_rebuild_req* req,
                             tvx_rebuild_info* info) noexcept {
  return guarded("rebuild_a", [&] {
    if (req == nullptr || info == nullptr) return TVX_E_INVALID;
    if (!record_accepted(req, TVX_REBUILD_REQ_SIZE)) return TVX_E_RECORD;
    clear_output(info);
    if (find_session(handle) == nullptr) return TVX_E_INVALID;
    set_last_error("rebuild_a: not built");
    return TVX_E_UNSUPPORTED;
  });
}

tvx_status session_export(std::uint64_t handle, const tvx_export_req* req, void*, std::uint64_t,
                          std::uint64_t* length) noexcept {
  return guarded("export", [&] {
    if (req == nullptr || length == nullptr) return TVX_E_INVALID;
    *length = 0;
    if (!record_accepted(req, TVX_EXPORT_REQ_SIZE)) return TVX_E_RECORD;
    if (find_session(handle) == nullptr) return TVX_E_INVALID;
    set_last_error("export: not built");
    return TVX_E_UNSUPPORTED;
  });
}

}  // namespace tvx::pack
