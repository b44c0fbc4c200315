#pragma once
// What every entry point of the pack does at the boundary: catch everything, refuse short or
// foreign records, clear outputs before filling them.

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "pack/entry/last_error.h"
#include "tvx/pack.h"

#define TVX_PACK_EXPORT extern "C" __attribute__((visibility("default")))

namespace tvx::pack {

// Runs `body` (returning a tvx_status); nothing escapes. A failure on a process whose device
// work faulted for good says so in the last-error text. A failed host allocation is
// TVX_E_NOMEM; any other exception is a broken invariant of the pack, TVX_E_INTERNAL.
template <class Body>
tvx_status guarded(const char* context, Body&& body) noexcept {
  try {
    const tvx_status status = body();
    if (status != TVX_OK) name_sticky_fault(context);
    return status;
  } catch (const std::bad_alloc&) {
    set_last_error("%s: host allocation failed", context);
    return TVX_E_NOMEM;
  } catch (const std::exception& e) {
    set_last_error("%s: %s", context, e.what());
    return TVX_E_INTERNAL;
  } catch (...) {
    set_last_error("%s: unknown fault", context);
    return TVX_E_INTERNAL;
  }
}

// Whether an input record opens with size >= `minimum` and version 1. Reads only those eight
// bytes, so a short record is never read past its size.
inline bool record_accepted(const void* record, std::uint32_t minimum) {
  std::uint32_t header[2];
  std::memcpy(header, record, sizeof header);
  return header[0] >= minimum && header[1] == TVX_RECORD_VERSION;
}

// The first sizeof(Record) bytes of an accepted input record.
template <class Record>
Record read_record(const Record* record) {
  Record copy;
  std::memcpy(&copy, record, sizeof copy);
  return copy;
}

// Clears an output record and writes its size and version.
template <class Record>
void clear_output(Record* out) {
  std::memset(out, 0, sizeof *out);
  out->size = sizeof *out;
  out->version = TVX_RECORD_VERSION;
}

}  // namespace tvx::pack
