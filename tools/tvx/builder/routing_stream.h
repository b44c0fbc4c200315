#pragma once
// The routing table as it is committed: u32 entries, little-endian, in table order, sixteen to
// a 64-byte routing row; a tile reads the rows that hold its routing entries.

#include <cstdint>
#include <span>
#include <vector>

namespace tvx::builder {

inline constexpr uint64_t kRoutingEntriesPerRow = 16;
inline constexpr uint64_t kRoutingRowBytes = 4 * kRoutingEntriesPerRow;

std::vector<uint8_t> routing_stream(std::span<const uint32_t> table);

// The routing rows holding the entries start + p for the positions p: ascending, distinct.
std::vector<uint64_t> routing_rows(std::span<const uint64_t> positions, uint32_t start);

}  // namespace tvx::builder
