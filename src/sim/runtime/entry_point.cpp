/*
 * Reports the driver version and answers entry-point queries, with fault injection able to change
 * either answer. A query separates errors, which come back as the return value, from a lookup that
 * finds nothing, which returns 0 with a null function and a reason in the query result.
 */
#include "sim/runtime/entry_point.h"

#include <cstring>

#include "sim/executor/tensor_map.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/last_error.h"

namespace tvx::sim {
namespace {

constexpr unsigned encode_tiled_since = 12000;
constexpr unsigned long long known_flags = 2;  // default, legacy stream, per-thread stream

}  // namespace

int driver_version(int* version) {
  if (version == nullptr) return report(error_invalid_value);
  *version = binding_refused() ? 0 : driver_version_number;
  return 0;
}

int get_driver_entry_point(const char* symbol, void** function, unsigned version,
                           unsigned long long flags, int* query_result) {
  // Cleared before any check, so every failing path leaves a null function behind.
  if (function != nullptr) *function = nullptr;
  // Runs ahead of the argument checks, so a call with bad arguments still counts towards the armed
  // failure.
  if (int error = injected_error(TVX_SIM_OP_ENTRY_POINT)) return report(error);
  if (symbol == nullptr || function == nullptr || flags > known_flags ||
      version > static_cast<unsigned>(driver_version_number)) {
    return report(error_invalid_value);
  }
  int result = entry_point_symbol_not_found;
  if (std::strcmp(symbol, "cuTensorMapEncodeTiled") == 0 && !entry_points_withheld()) {
    // For example, 11080 gives version not sufficient and 12000 gets the function, while 13010 was
    // already refused above as newer than 13000.
    if (version < encode_tiled_since) {
      result = entry_point_version_not_sufficient;
    } else {
      *function = reinterpret_cast<void*>(&encode_tensor_map_tiled);
      result = entry_point_found;
    }
  }
  if (query_result != nullptr) *query_result = result;
  return 0;
}

}  // namespace tvx::sim
