#pragma once
// Fixed limits of a compute-capability 12.0 multiprocessor and of the launches it accepts.
// The CPU device enforces them at launch and computes occupancy from them.

#include <cstddef>

namespace tvx::sim {

inline constexpr unsigned max_threads_per_block = 1024;
inline constexpr unsigned max_block_dim_x = 1024;
inline constexpr unsigned max_block_dim_y = 1024;
inline constexpr unsigned max_block_dim_z = 64;
inline constexpr unsigned max_grid_dim_x = 2147483647u;
inline constexpr unsigned max_grid_dim_y = 65535;
inline constexpr unsigned max_grid_dim_z = 65535;
inline constexpr unsigned warp_size = 32;

// Shared memory: a kernel gets 48 KiB per block unless its dynamic-shared attribute opts in to
// more, up to 99 KiB; each resident block also holds 1 KiB reserved for the system out of the
// multiprocessor's 100 KiB.
inline constexpr std::size_t shared_memory_per_block = 49152;
inline constexpr std::size_t shared_memory_per_block_optin = 101376;
inline constexpr std::size_t shared_memory_per_multiprocessor = 102400;
inline constexpr std::size_t reserved_shared_memory_per_block = 1024;
inline constexpr std::size_t shared_memory_allocation_unit = 128;

inline constexpr unsigned max_threads_per_multiprocessor = 1536;
inline constexpr unsigned max_warps_per_multiprocessor = 48;
inline constexpr unsigned max_blocks_per_multiprocessor = 24;
inline constexpr unsigned registers_per_multiprocessor = 65536;

// The compute capability the CPU device's kernels are built for (arch-specific code runs on
// exactly this one).
inline constexpr int kernel_cc_major = 12;
inline constexpr int kernel_cc_minor = 0;

}  // namespace tvx::sim
