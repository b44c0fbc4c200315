#pragma once
// Launchers of the tensor-core module: k_tc_fused mines tile items with int8 m16n8k32 MMAs in
// blocks of 512 threads. Instance false forms the noisy bytes on the fly from the base matrices
// and the noise factors; instance true reads them from the noisy slab. Items of 2-row tiles
// that share their B^T row base and key slot run as groups of up to 8 in one 16-row MMA block.
// Every tile ends with the tile epilogue of k_tile.

#include <cstdint>

#include "pack/kernels/tile_records.h"

namespace tvx::tc_fused_kernels {

// Both launchers queue k_tc_fused on `stream` of `device` for items[0 .. item_count) and do not
// wait for it. The arguments are those of fused_kernels::launch_fused, then the noisy slabs of A
// and B^T (whole matrices, row stride k; read by the slab instance only, the other may get
// null), then max_grid (the most blocks to launch, 0 for no cap).
//
// In group mode (tile_rows = 2, tile_cols <= 128) an item with bit 31 of its key slot set
// belongs to the group of the item before it; a leader takes the following flagged items with
// the same bt_row_base and key slot, up to 8 in all, and each member still gets its own
// outputs and trigger.
//
// Returns:
//   TVX_E_INVALID      as for launch_fused (null pointers, zero sizes, r not a multiple of 4,
//                      more than 256 accumulators); the slab launcher also when a slab is null
//   TVX_E_UNSUPPORTED  the shape does not fit (no error text): r not a multiple of 32, or the
//                      tile padded to 16-row by 8-column blocks needs more than 16 of them;
//                      compute capability below 8 (no error text); the shared memory exceeds the
//                      device's opt-in limit ("shared <bytes> exceeds device limit"); the launch
//                      failed ("launch: <runtime text>"), so the caller may fall back
//   TVX_E_GPU          "setDevice failed", "device properties failed", "shared attr: <runtime
//                      text>"
//   TVX_OK             queued
// Shared memory with R16 = ceil(tile_rows / 16), C8 = ceil(tile_cols / 8): on the fly
// (8 C8 + 16 R16 + tile_cols + 16 R16) * r bytes, from the slab (8 C8 + 16 R16) * r bytes.
int launch_tc_fused(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                    const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                    const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                    const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                    const tvx_tile_item* items, std::uint32_t item_count,
                    const std::uint32_t* target, std::uint32_t tile_rows,
                    std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                    std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                    std::uint8_t* jackpot_out, std::int32_t* hit_out, std::int8_t* noisy_a_out,
                    std::int8_t* noisy_bt_out, tvx_trigger* triggers, std::uint32_t* counter,
                    std::uint32_t capacity, const std::int8_t* slab_a, const std::int8_t* slab_bt,
                    std::uint32_t max_grid);

int launch_tc_fused_slab(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                         const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                         const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                         const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                         const tvx_tile_item* items, std::uint32_t item_count,
                         const std::uint32_t* target, std::uint32_t tile_rows,
                         std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                         std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                         std::uint8_t* jackpot_out, std::int32_t* hit_out,
                         std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out,
                         tvx_trigger* triggers, std::uint32_t* counter, std::uint32_t capacity,
                         const std::int8_t* slab_a, const std::int8_t* slab_bt,
                         std::uint32_t max_grid);

// The module's newest launcher failure on the calling thread (256 bytes, "none" before any).
const char* error_text();

}  // namespace tvx::tc_fused_kernels
