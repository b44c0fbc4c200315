#pragma once
// The layout of the routing table: u32 entries grouped by expert, expert x's segment ending at
// its end offset, sixteen entries to a 64-byte routing row.

#include <cstdint>
#include <span>
#include <vector>

#include "core/mining_config.h"

namespace tvx {

inline constexpr uint64_t kRoutingEntriesPerRow = 16;
inline constexpr uint64_t kRoutingEntryBytes = 4;
inline constexpr uint64_t kRoutingRowBytes = kRoutingEntriesPerRow * kRoutingEntryBytes;

// Where expert `expert`'s segment starts: the end of the previous expert's, 0 for expert 0.
// An expert without an end offset before it is an internal fault.
uint32_t segment_start(std::span<const uint32_t> end_offsets, uint16_t expert);

// The positions inside the expert's segment that the rows pattern names: its expansion plus
// t_rows.
std::vector<uint32_t> inner_positions(const MiningConfig& config, uint32_t t_rows);

// The routing rows that hold the entries start + p for the positions p: ascending, distinct.
std::vector<uint32_t> routing_rows(std::span<const uint32_t> positions, uint32_t start);

// The table as it is committed: each entry a little-endian u32, in table order.
std::vector<uint8_t> routing_stream(std::span<const uint32_t> table);

}  // namespace tvx
