#pragma once
// Host-side steps the tile launchers share: their module error texts, the argument checks of
// the item kernels, the shared-memory limits and the grid from the occupancy answer.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "pack/runtime/context_cache.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::tile {

// A module's error text: 256 bytes, "none" until a launcher fails.
struct ErrorText {
  char text[256] = "none";

  [[gnu::format(printf, 2, 3)]] void write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
};

// Whether the item kernels' pointers are given and their sizes are usable: nonzero items,
// tile_rows, tile_cols, k and r; r a multiple of 4; at most 256 accumulators.
inline bool item_arguments_valid(std::initializer_list<const void*> pointers,
                                 std::uint32_t item_count, std::uint32_t tile_rows,
                                 std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r) {
  for (const void* p : pointers) {
    if (p == nullptr) return false;
  }
  return item_count != 0 && tile_rows != 0 && tile_cols != 0 && k != 0 && r != 0 && r % 4 == 0 &&
         std::uint64_t(tile_rows) * tile_cols <= 256;
}

// Selects the device and reads its properties (once per device context: the query is slow on
// real drivers); a failure is written into `error` as "setDevice failed" or "device properties
// failed".
inline bool select_device(int device, gpu::DeviceProperties& properties, ErrorText& error) {
  if (gpu::set_device(device) != gpu::success) {
    error.write("setDevice failed");
    return false;
  }
  if (gpu::context_properties(device, &properties) != gpu::success) {
    error.write("device properties failed");
    return false;
  }
  return true;
}

// The most dynamic shared memory a kernel of the device can opt in to.
inline std::size_t shared_limit(const gpu::DeviceProperties& properties) {
  return properties.shared_memory_per_block_optin > properties.shared_memory_per_block
             ? properties.shared_memory_per_block_optin
             : properties.shared_memory_per_block;
}

// Writes the most dynamic shared memory a launch of `kernel` may take with its static shared
// memory within `optin`, the kernel's attribute raised to it; a failure is written into `error`
// as "shared attr: <runtime text>".
inline bool dynamic_shared_limit(const void* kernel, int device, std::size_t optin,
                                 std::size_t& limit, ErrorText& error) {
  if (const gpu::Error e = gpu::raise_dynamic_shared_limit(kernel, device, optin, &limit)) {
    error.write("shared attr: %s", gpu::get_error_string(e));
    return false;
  }
  return true;
}

// min(items, multiprocessors x resident blocks), the residency taken as 1 when the query fails
// or answers less; then at most max_grid when that is nonzero; at least 1.
inline std::uint32_t resident_grid(const void* kernel, int threads, std::size_t shared,
                                   int multiprocessors, std::uint32_t items,
                                   std::uint32_t max_grid) {
  int resident = 0;
  if (gpu::occupancy_max_active_blocks_per_multiprocessor(&resident, kernel, threads, shared,
                                                          gpu::occupancy_default) != gpu::success ||
      resident < 1) {
    resident = 1;
  }
  std::uint64_t grid = std::uint64_t(multiprocessors > 0 ? multiprocessors : 1) * resident;
  if (grid > items) grid = items;
  if (max_grid != 0 && grid > max_grid) grid = max_grid;
  return grid < 1 ? 1 : std::uint32_t(grid);
}

}  // namespace tvx::tile
