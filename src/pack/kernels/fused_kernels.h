#pragma once
// Launcher of the fused module: k_fused mines tile items with 4-way byte dot products, the noisy
// bytes formed on the fly from the base matrices and each row's noise factors, which it derives
// from the item's keys. Every tile ends with the tile epilogue of k_tile.

#include <cstdint>

#include "pack/kernels/tile_records.h"

namespace tvx::fused_kernels {

// Queues k_fused on `stream` of `device` for items[0 .. item_count) and does not wait for it.
// Blocks of 256 threads take items block index, + grid size, ...
//
// In (device memory unless noted):
//   a, bt                 base matrices, signed bytes, row stride k
//   a_keys, bt_keys       32-byte noise keys, indexed by an item's key slot (bit 31 cleared);
//                         the A key is also the tile's jackpot key
//   a_pairs, bt_pairs     k column pairs each: pair t at [2t] (x_t) and [2t + 1] (y_t)
//   row_offsets           tile_rows offsets: tile row i is A row row_offsets[i] + a_row_base
//   col_offsets           tile_cols offsets: tile column j is B^T row col_offsets[j] + bt_row_base
//   items, item_count     the tiles
//   target                host pointer to eight little-endian words, word 7 most significant
//   tile_rows, tile_cols, k, r, job_tag, config_id
// Out, indexed by item number (each may be null; mining passes null):
//   msg_out (16 words per item), jackpot_out (32 bytes), hit_out (one word: 1 hit, 0 not),
//   noisy_a_out (tile_rows * k bytes), noisy_bt_out (tile_cols * k bytes)
//   triggers, counter, capacity: as for k_tile
// max_grid: the most blocks to launch, 0 for no cap.
// Returns:
//   TVX_E_INVALID      a, bt, a key array, a pair array, an offset array, the items or the
//                      target is null; item_count, tile_rows, tile_cols, k or r is 0; r not a
//                      multiple of 4; tile_rows * tile_cols > 256
//   TVX_E_GPU          "setDevice failed", "device properties failed", "shared attr: <runtime
//                      text>", "launch: <runtime text>"
//   TVX_E_UNSUPPORTED  its shared memory, (tile_rows + tile_cols) * r + 1248 bytes, exceeds the
//                      device's limit ("shared <bytes> exceeds device limit")
//   TVX_OK             queued
int launch_fused(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                 const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                 const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                 const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                 const tvx_tile_item* items, std::uint32_t item_count,
                 const std::uint32_t* target, std::uint32_t tile_rows, std::uint32_t tile_cols,
                 std::uint32_t k, std::uint32_t r, std::uint32_t job_tag, std::uint32_t config_id,
                 std::uint32_t* msg_out, std::uint8_t* jackpot_out, std::int32_t* hit_out,
                 std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out, tvx_trigger* triggers,
                 std::uint32_t* counter, std::uint32_t capacity, std::uint32_t max_grid);

// The module's newest launcher failure on the calling thread (256 bytes, "none" before any).
const char* error_text();

}  // namespace tvx::fused_kernels
