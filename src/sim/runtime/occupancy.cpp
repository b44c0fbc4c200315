/*
 * Works out how many blocks of a kernel fit on one multiprocessor, as the smallest of a fixed
 * block limit, a warp bound and a shared-memory bound.
 */
#include "sim/runtime/occupancy.h"

#include <algorithm>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/limits.h"

namespace tvx::sim {

int occupancy_max_active_blocks_per_multiprocessor(int* blocks, const void* kernel, int block_size,
                                                   std::size_t dynamic_shared, unsigned flags) {
  if (blocks == nullptr || block_size < 1 || (flags & ~occupancy_disable_caching_override) != 0) {
    return report(error_invalid_value);
  }
  if (kernel == nullptr) return report(error_invalid_device_function);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int error = check_kernel_device(device)) return report(error);
  // The cast cannot wrap, since block sizes under 1 were refused above. A block that can never
  // launch is an answer of 0, not an error.
  if (static_cast<unsigned>(block_size) > max_threads_per_block ||
      dynamic_shared > kernel_dynamic_shared_limit(kernel, device)) {
    *blocks = 0;
    return 0;
  }
  unsigned warps = (static_cast<unsigned>(block_size) + warp_size - 1) / warp_size;
  std::size_t shared = kernel_static_shared_memory(kernel) + dynamic_shared;
  // With 130 bytes in all, rounding up gives 256 and the reserve makes 1280, so 100 KiB holds 80
  // blocks. The reserve also keeps the divisor above zero for a kernel without shared memory.
  std::size_t shared_cost = (shared + shared_memory_allocation_unit - 1) /
                                shared_memory_allocation_unit * shared_memory_allocation_unit +
                            reserved_shared_memory_per_block;
  std::size_t by_shared = shared_memory_per_multiprocessor / shared_cost;
  std::size_t by_warps = max_warps_per_multiprocessor / warps;
  *blocks =
      static_cast<int>(std::min({std::size_t{max_blocks_per_multiprocessor}, by_warps, by_shared}));
  return 0;
}

}  // namespace tvx::sim
