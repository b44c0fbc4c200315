/* A pack that speaks another ABI: it exports only its ABI version and function table, with
 * the values its build gives (FAKE_ABI_VERSION, FAKE_TABLE_SIZE, FAKE_TABLE_ABI). */
#include <string.h>

#include "tvx/pack.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int32_t tvx_pack_abi_version(void) { return FAKE_ABI_VERSION; }

FAKE_EXPORT tvx_status tvx_pack_get_vtable(tvx_pack_vtable* out, uint64_t capacity) {
  if (out == NULL || capacity < sizeof *out) return TVX_E_SPACE;
  memset(out, 0, sizeof *out);
  out->size = FAKE_TABLE_SIZE;
  out->abi_version = FAKE_TABLE_ABI;
  return TVX_OK;
}
