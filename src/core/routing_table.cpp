/*
 * Finds which rows of the routing table hold a tile's entries, and serialises the table. Positions
 * count from the start of an expert's segment, so routing_rows needs that start, as segment_start
 * gives it, to reach table entries.
 */
#include "core/routing_table.h"

#include <algorithm>

#include "core/fault.h"
#include "core/little_endian.h"
#include "core/pattern.h"

namespace tvx {

uint32_t segment_start(std::span<const uint32_t> end_offsets, uint16_t expert) {
  if (expert == 0) return 0;
  return end_offsets[checked_index(expert - 1u, end_offsets.size())];
}

std::vector<uint32_t> inner_positions(const MiningConfig& config, uint32_t t_rows) {
  std::vector<uint32_t> positions = expand(config.rows_pattern);
  for (uint32_t& p : positions) {
    // Summed in 64 bits so that a position past 32 bits faults instead of wrapping to a wrong one.
    const uint64_t placed = checked_add(p, t_rows);
    if (placed > UINT32_MAX) fault("attempt to add with overflow");
    p = uint32_t(placed);
  }
  return positions;
}

std::vector<uint32_t> routing_rows(std::span<const uint32_t> positions, uint32_t start) {
  // start + p < 2^33, so every row number fits in 32 bits.
  std::vector<uint32_t> rows;
  rows.reserve(positions.size());
  // Start 10 with positions 0, 5, 6 gives entries 10, 15, 16 and rows 0, 0, 1, which end as 0, 1.
  for (uint32_t p : positions) rows.push_back(uint32_t((uint64_t(start) + p) / kRoutingEntriesPerRow));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<uint8_t> routing_stream(std::span<const uint32_t> table) {
  std::vector<uint8_t> bytes(kRoutingEntryBytes * table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    store_le<uint32_t>(bytes.data() + kRoutingEntryBytes * i, table[i]);
  }
  return bytes;
}

}  // namespace tvx
