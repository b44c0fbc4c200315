#pragma once
// Occupancy on the CPU device, figured from the limits of a 12.0 multiprocessor (limits.h):
// resident blocks are bounded by 24 per multiprocessor, by 48 resident warps, and by 100 KiB
// of shared memory, each block taking its static plus dynamic shared memory rounded up to
// 128 bytes, plus 1 KiB reserved. Registers are not modelled (the CPU device does not know a
// kernel's register count).

#include <cstddef>

namespace tvx::sim {

inline constexpr unsigned occupancy_default = 0;
inline constexpr unsigned occupancy_disable_caching_override = 1;

// Writes how many blocks of `kernel` with `block_size` threads and `dynamic_shared` bytes can
// be resident on one multiprocessor; 0 when such a block cannot launch at all (more than 1024
// threads or more dynamic shared memory than the kernel's limit). error_invalid_value for a
// null output, a block size under 1 or unknown flags; error_invalid_device_function for a
// null kernel.
int occupancy_max_active_blocks_per_multiprocessor(int* blocks, const void* kernel, int block_size,
                                                   std::size_t dynamic_shared, unsigned flags);

}  // namespace tvx::sim
