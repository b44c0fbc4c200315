#include "pack/dispatch/tile_items.h"

#include <algorithm>

namespace tvx::pack {
namespace {

// Key slot 0: a job has one pair of noise keys.
tvx_tile_item item(std::uint32_t row_origin, std::uint32_t col_origin, std::uint32_t work_index) {
  return {row_origin, col_origin, row_origin, col_origin, work_index, 0};
}

constexpr std::size_t max_group = 8;

}  // namespace

std::uint64_t tiles_per_index(std::uint32_t batch_tiles, std::uint64_t tile_count) {
  const std::uint64_t tiles = batch_tiles == 0 ? tile_count : batch_tiles;
  return std::min(tiles, max_tiles_per_index);
}

std::vector<tvx_tile_item> generated_items(const TileAxis& rows, const TileAxis& columns,
                                           std::uint32_t work_index, std::uint64_t tiles) {
  const std::uint64_t count =
      std::min<std::uint64_t>(tiles, std::uint64_t(rows.origins.size()) * columns.origins.size());
  std::vector<tvx_tile_item> items;
  items.reserve(count);
  for (const std::uint32_t column : columns.origins) {
    for (const std::uint32_t row : rows.origins) {
      if (items.size() == count) return items;
      items.push_back(item(row, column, work_index));
    }
  }
  return items;
}

std::vector<tvx_tile_item> caller_items(const TileAxis& rows, const TileAxis& columns,
                                        std::uint32_t first, std::uint32_t count) {
  const std::uint64_t row_count = rows.origins.size();
  const std::uint64_t tile_count = row_count * columns.origins.size();
  std::vector<tvx_tile_item> items;
  items.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t g = first + j;
    const std::uint64_t t = g % tile_count;
    items.push_back(item(rows.origins[t % row_count], columns.origins[t / row_count], g));
  }
  return items;
}

void group_items(std::span<tvx_tile_item> items) {
  std::size_t leader = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    tvx_tile_item& it = items[i];
    const bool joins = i > leader && i - leader < max_group &&
                       it.bt_row_base == items[leader].bt_row_base &&
                       tile::key_index(it) == tile::key_index(items[leader]);
    if (joins) {
      it.key_slot |= tile::continues_group;
    } else {
      it.key_slot &= ~tile::continues_group;
      leader = i;
    }
  }
}

std::size_t launch_end(std::span<const tvx_tile_item> items, std::size_t begin) {
  std::size_t end = std::min(items.size(), begin + max_launch_items);
  while (end < items.size() && end > begin + 1 && tile::continues_previous(items[end])) --end;
  return end;
}

}  // namespace tvx::pack
