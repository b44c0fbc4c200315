#pragma once
// Launcher of the tile module: k_tile computes one tile from precomputed noisy strips, ends it
// with the tile epilogue (msg, jackpot value, trigger test, trigger record) and is the plainest
// statement of the device work, which every other tile kernel must reproduce.

#include <cstdint>

#include "pack/kernels/tile_records.h"

namespace tvx::mining_kernels {

// Queues k_tile (one block of 256 threads) for one tile on `stream` of `device` and does not
// wait for it.
//
// In (device memory unless noted):
//   a_strips   tile_rows noisy A rows of k signed bytes, row stride k
//   bt_strips  tile_cols noisy B^T rows of k signed bytes, row stride k
//   key        host pointer to the 32-byte jackpot key (the A noise key)
//   target     host pointer to the target as eight little-endian words, word 7 most significant;
//              the tile hits when its jackpot value is at most the target
//   k, r       row length and noise rank: E = floor(k / r) rank steps, none when r > k
//   row_origin, col_origin, work_index, job_tag, config_id: copied into the trigger record
// Out (each may be null):
//   msg_out      16 words of the tile message
//   jackpot_out  the 32-byte jackpot value
//   hit_out      1 for a hit, else 0
//   triggers, counter, capacity: on a hit the counter is incremented (it keeps counting past
//              the capacity) and, when its old value is below the capacity, a record is written
//              at triggers[old value]. Records are written only when both pointers are given.
// Returns:
//   TVX_E_INVALID  a strip, the key or the target is null; tile_rows, tile_cols, k or r is 0;
//                  tile_rows * tile_cols > 256; r not a multiple of 4 (nothing is launched)
//   TVX_E_GPU      selecting the device failed (error text "setDevice: <runtime text>") or the
//                  launch failed ("launch: <runtime text>")
//   TVX_OK         otherwise
int launch_tile(int device, void* stream, const std::int8_t* a_strips, const std::int8_t* bt_strips,
                const std::uint8_t* key, const std::uint32_t* target, std::uint32_t tile_rows,
                std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                std::uint32_t row_origin, std::uint32_t col_origin, std::uint32_t work_index,
                std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                std::uint8_t* jackpot_out, std::int32_t* hit_out, tvx_trigger* triggers,
                std::uint32_t* counter, std::uint32_t capacity);

// The module's newest launcher failure on the calling thread (256 bytes, "none" before any).
const char* error_text();

}  // namespace tvx::mining_kernels
