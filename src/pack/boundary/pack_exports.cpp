// The pack's exports by name: ABI version, function table, identifier, compute-capability
// check, performance counters and the last-error text. The self-test is in selftest.cpp.

#include <cstring>

#include "pack/entry/entry_rules.h"
#include "pack/session/session_slots.h"

namespace tvx::pack {

TVX_PACK_EXPORT int32_t tvx_pack_abi_version(void) noexcept { return TVX_PACK_ABI_VERSION; }

TVX_PACK_EXPORT tvx_status tvx_pack_get_vtable(tvx_pack_vtable* out, uint64_t capacity) noexcept {
  if (out == nullptr || capacity < TVX_VTABLE_SIZE) return TVX_E_SPACE;
  std::memset(out, 0, sizeof *out);
  out->size = TVX_VTABLE_SIZE;
  out->abi_version = TVX_PACK_ABI_VERSION;
  out->pack_abi_version = tvx_pack_abi_version;
  out->pack_id = tvx_pack_id;
  out->pack_supports_cc = tvx_pack_supports_cc;
  out->pack_selftest = tvx_pack_selftest;
  out->session_create = session_create;
  out->session_destroy = session_destroy;
  out->session_configure = session_configure;
  out->session_create_job = session_create_job;
  out->session_submit = session_submit;
  out->session_poll = session_poll;
  out->session_pop_trigger = session_pop_trigger;
  out->session_rebuild_a = session_rebuild_a;
  out->session_export = session_export;
  out->session_device_info = session_device_info;
  return TVX_OK;
}

TVX_PACK_EXPORT int32_t tvx_pack_id(char* buffer, uint64_t capacity) noexcept {
  if (buffer == nullptr || capacity < TVX_PACK_ID_CAPACITY) return TVX_E_SPACE;
  std::memcpy(buffer, TVX_PACK_ID, TVX_PACK_ID_CAPACITY);
  return TVX_PACK_ID_CAPACITY - 1;
}

TVX_PACK_EXPORT int32_t tvx_pack_supports_cc(int32_t major, int32_t minor) noexcept {
  return major == 12 && minor == 0 ? 1 : 0;
}

TVX_PACK_EXPORT int32_t tvx_perf_read(void) noexcept { return -1; }
TVX_PACK_EXPORT int32_t tvx_perf_reset(void) noexcept __attribute__((alias("tvx_perf_read")));
TVX_PACK_EXPORT int32_t tc_profile_read(void) noexcept __attribute__((alias("tvx_perf_read")));
TVX_PACK_EXPORT int32_t tc_profile_reset(void) noexcept __attribute__((alias("tvx_perf_read")));

TVX_PACK_EXPORT void tvx_test_debug(char* buffer, uint64_t capacity) noexcept {
  copy_last_error(buffer, capacity);
}

}  // namespace tvx::pack
