#pragma once
// The session slots of the function table (slots 4 to 13).

#include <cstdint>

#include "tvx/pack.h"

namespace tvx::pack {

tvx_status session_create(std::uint32_t device, void* reserved, std::uint64_t* handle) noexcept;
tvx_status session_destroy(std::uint64_t handle) noexcept;
tvx_status session_configure(std::uint64_t handle, const tvx_session_config* config) noexcept;
tvx_status session_create_job(std::uint64_t handle, const tvx_job_desc* desc,
                              tvx_job_ticket* ticket) noexcept;
tvx_status session_submit(std::uint64_t handle, const tvx_job_ticket* ticket) noexcept;
tvx_status session_poll(std::uint64_t handle, void* reserved, tvx_poll_status* status) noexcept;
tvx_status session_pop_trigger(std::uint64_t handle, void* out, std::uint64_t capacity) noexcept;
tvx_status session_rebuild_a(std::uint64_t handle, const tvx_rebuild_req* req,
                             tvx_rebuild_info* info) noexcept;
tvx_status session_export(std::uint64_t handle, const tvx_export_req* req, void* out,
                          std::uint64_t capacity, std::uint64_t* length) noexcept;
tvx_status session_device_info(std::uint64_t handle, tvx_device_info* info) noexcept;

}  // namespace tvx::pack
