#pragma once
// The tile test exports take the same C arguments for the matrices, keys, shape and offsets;
// this turns them into the standalone runner's inputs over an item list.

#include <cstdint>
#include <span>

#include "pack/dispatch/standalone_tiles.h"

namespace tvx::pack {

inline TileInputs tile_arguments(const std::int8_t* a, std::uint32_t a_rows, std::uint32_t k,
                                 const std::int8_t* b, std::uint32_t b_rows,
                                 const std::uint8_t* a_noise_key,
                                 const std::uint8_t* bt_noise_key, std::uint32_t r,
                                 std::uint32_t tile_rows, std::uint32_t tile_cols,
                                 const std::uint32_t* row_offsets,
                                 const std::uint32_t* col_offsets,
                                 std::span<const tvx_tile_item> items) {
  return {.a = a,
          .a_rows = a_rows,
          .k = k,
          .b = b,
          .b_rows = b_rows,
          .a_noise_key = a_noise_key,
          .bt_noise_key = bt_noise_key,
          .r = r,
          .tile_rows = tile_rows,
          .tile_cols = tile_cols,
          .row_offsets = row_offsets,
          .col_offsets = col_offsets,
          .items = items.data(),
          .item_count = std::uint32_t(items.size())};
}

}  // namespace tvx::pack
