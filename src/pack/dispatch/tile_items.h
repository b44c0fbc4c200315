#pragma once
// The tile items of a job: which tiles a work range names in each matrix mode, how 2-row
// tiles form groups, and where a launch of at most 65,536 items ends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/kernels/tile_records.h"
#include "pack/provisioning/tile_geometry.h"

namespace tvx::pack {

inline constexpr std::uint64_t max_tiles_per_index = 1048576;

// Generated-matrix mode: batch_tiles, or all `tile_count` tiles when it is 0; never more than
// max_tiles_per_index.
std::uint64_t tiles_per_index(std::uint32_t batch_tiles, std::uint64_t tile_count);

// Generated-matrix mode: the first `tiles` tiles of work index `work_index`, column origin by
// column origin and down the row origins of each (all of them when `tiles` exceeds them).
std::vector<tvx_tile_item> generated_items(const TileAxis& rows, const TileAxis& columns,
                                           std::uint32_t work_index, std::uint64_t tiles);

// Caller-matrix mode: work indices g = first + j (wrapping in 32 bits) for j < count, each the
// tile t = g mod T of the T = R * C tiles, row origin number t mod R and column origin number
// t div R. T must not be 0.
std::vector<tvx_tile_item> caller_items(const TileAxis& rows, const TileAxis& columns,
                                        std::uint32_t first, std::uint32_t count);

// Groups of 2-row tiles: runs of at most 8 consecutive items that share the B^T row base and
// the key slot of the run's first item; every item but a run's first carries the
// continuation flag.
void group_items(std::span<tvx_tile_item> items);

inline constexpr std::size_t max_launch_items = 65536;

// The end of the launch that starts at `begin`: at most max_launch_items on, moved back while
// the item there continues a group, so no group spans two launches.
std::size_t launch_end(std::span<const tvx_tile_item> items, std::size_t begin);

}  // namespace tvx::pack
