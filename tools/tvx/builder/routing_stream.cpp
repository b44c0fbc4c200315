/*
 * Converts the routing table to bytes and maps a tile's routing positions to the 64-byte rows that
 * hold them.
 */
#include "builder/routing_stream.h"

#include <algorithm>

namespace tvx::builder {

std::vector<uint8_t> routing_stream(std::span<const uint32_t> table) {
  std::vector<uint8_t> bytes;
  bytes.reserve(4 * table.size());
  for (uint32_t entry : table) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(entry >> (8 * i)));
  }
  return bytes;
}

std::vector<uint64_t> routing_rows(std::span<const uint64_t> positions, uint32_t start) {
  std::vector<uint64_t> rows;
  rows.reserve(positions.size());
  // With start = 10, positions 5 and 6 are entries 15 and 16, in rows 0 and 1.
  for (uint64_t p : positions) rows.push_back((start + p) / kRoutingEntriesPerRow);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace tvx::builder
