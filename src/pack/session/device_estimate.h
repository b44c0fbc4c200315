#pragma once
// How much device memory the pack counts for jobs, and how many jobs a device holds.

#include <cstdint>

#include "tvx/pack.h"

namespace tvx::pack {

// What a session without a configuration counts per buffer set.
inline constexpr std::uint64_t unconfigured_need = std::uint64_t(1) << 30;

// Device memory of one buffer set of the configuration, in 64-bit arithmetic:
// (m + 3n + 2h + 8)k + 4(wh + 8(max(cA, cB) + cA + cB)) + 1292 + (h + n)r, with cA and cB the
// 1024-byte chunks of A and of B^T.
std::uint64_t buffer_set_need(const tvx_session_config& config);

// Jobs that fit in `total` bytes after a reserve of max(total / 10, 256 MiB), saturated at
// 2^32 - 1.
std::uint32_t max_jobs(std::uint64_t total, std::uint64_t need);

}  // namespace tvx::pack
