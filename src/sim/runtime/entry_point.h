#pragma once
// The driver side of the CPU device: its version and the entry-point query that hands out
// driver functions. The only function it knows is "cuTensorMapEncodeTiled" (available from
// version 12000), which is the CPU device's encode_tensor_map_tiled (tensor_map.h).

namespace tvx::sim {

inline constexpr int driver_version_number = 13000;

inline constexpr int entry_point_found = 0;
inline constexpr int entry_point_symbol_not_found = 1;
inline constexpr int entry_point_version_not_sufficient = 2;

// Writes the driver version: driver_version_number, or 0 when binding is refused (faults.h),
// as with no driver installed.
int driver_version(int* version);

// Looks up `symbol` for runtime `version` (1000 * major + 10 * minor). Answers success with a
// null function and `query_result` (may be null) entry_point_symbol_not_found or
// entry_point_version_not_sufficient when there is no such function for that version.
// error_invalid_value for a null symbol or output, flags above 2, or a version newer than the
// driver.
int get_driver_entry_point(const char* symbol, void** function, unsigned version,
                           unsigned long long flags, int* query_result);

}  // namespace tvx::sim
