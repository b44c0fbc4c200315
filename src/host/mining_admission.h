#pragma once
// What a mining run is checked for before it allocates its matrices or starts a device: the
// memory the host and each device need, and each device's session taking the configuration.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "host/mining_host.h"

namespace tvx::host {

// The host's largest parts, in bytes: the pairs it holds (the installed or first pair, and
// with generated matrices the one each device proves from), the reference miner's factor rows,
// column pairs and origins, and per device a proof's chunk trees and an A-row opening.
uint64_t host_bytes_needed(const MiningWork& work, uint32_t devices);

// Free host memory: MemAvailable of /proc/meminfo, or the physical memory without it.
uint64_t host_bytes_available();

// Device memory of one buffer set as the pack charges it:
// (m + 3n + 2h + 8)k + 4(wh + 8(max(cA, cB) + cA + cB)) + 1292 + (h + n)r.
uint64_t buffer_set_bytes(const MiningWork& work);

// "1.5 GiB", "310.2 KiB", "512 bytes".
std::string byte_size(uint64_t bytes);

// Refuses work the host cannot hold, naming the figure and the limit.
Status check_host_memory(const MiningWork& work, uint32_t devices);

// On each device a session that is made, asked for its free memory (a device needs its two
// buffer sets and the admission of a job, four buffer sets in all), configured with the work
// and destroyed again: a device the pack refuses, or a configuration it refuses, is named with
// the pack's text before any device mines.
Status check_sessions(const MiningPack& pack, const MiningWork& work,
                      const std::vector<uint32_t>& devices);

}  // namespace tvx::host
