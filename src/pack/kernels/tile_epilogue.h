#pragma once
// The end of every tile kernel, once per tile by one thread: the tile message serialised to 64
// bytes, its jackpot value (one keyed BLAKE3 compression), the trigger test against the target,
// the optional outputs and, for a hit, the trigger record.

#include <cstdint>

#include "pack/kernels/device/atomics.h"
#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/tile_records.h"

namespace tvx::tile {

// The trigger fields of one tile besides its message and jackpot value.
struct TriggerFields {
  std::uint32_t job_tag;
  std::uint32_t config_id;
  std::uint32_t row_origin;
  std::uint32_t col_origin;
  std::uint32_t work_index;
  std::uint32_t rank_steps;  // floor(k / r)
  std::uint32_t tile_rows;
  std::uint32_t tile_cols;
};

// Where one tile's results go; each pointer may be null, and records are written only when
// both `triggers` and `counter` are given. The per-tile outputs point at this tile's own slot.
struct TileOutputs {
  std::uint32_t* msg;       // 16 words
  std::uint8_t* jackpot;    // 32 bytes
  std::int32_t* hit;        // 1 or 0
  tvx_trigger* triggers;    // capacity records
  std::uint32_t* counter;   // hits so far, counting past the capacity
  std::uint32_t capacity;
};

// A single-block keyed hash: CHUNK_START | CHUNK_END | ROOT | KEYED_HASH.
inline constexpr std::uint32_t jackpot_flags =
    dev::blake3_chunk_start | dev::blake3_chunk_end | dev::blake3_root | dev::blake3_keyed_hash;

// Whether the value h0..h7 is at most the target w0..w7, compared from word 7 down.
TVX_HOST_DEVICE constexpr bool meets_target(const std::uint32_t* h, const dev::nk_u32x8& target) {
  for (int i = 7; i >= 0; --i) {
    if (h[i] != target.words[i]) return h[i] < target.words[i];
  }
  return true;
}

// Runs the epilogue for the tile whose message is msg[0..16). msg_bytes (64 bytes) and
// hash_words (8 words) are the caller's scratch: shared arrays for a kernel whose block does one
// tile at a time, or the thread's own. Returns whether the tile hit.
TVX_DEVICE bool tile_epilogue(const std::uint32_t* msg, std::uint8_t* msg_bytes,
                              std::uint32_t* hash_words, const dev::Words8& key,
                              const dev::nk_u32x8& target, const TriggerFields& fields,
                              const TileOutputs& out) {
  TVX_UNROLL
  for (int w = 0; w < 16; ++w) {
    TVX_UNROLL
    for (int b = 0; b < 4; ++b) msg_bytes[4 * w + b] = std::uint8_t(msg[w] >> (8 * b));
  }
  std::uint32_t block[16];
  TVX_UNROLL
  for (int w = 0; w < 16; ++w) {
    block[w] = std::uint32_t{msg_bytes[4 * w]} | std::uint32_t{msg_bytes[4 * w + 1]} << 8 |
               std::uint32_t{msg_bytes[4 * w + 2]} << 16 |
               std::uint32_t{msg_bytes[4 * w + 3]} << 24;
  }
  const dev::Words8 h = dev::blake3_compress_cv(key, block, 0, 64, jackpot_flags);
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) hash_words[i] = h.words[i];
  const bool hit = meets_target(hash_words, target);

  if (out.msg != nullptr) {
    TVX_UNROLL
    for (int w = 0; w < 16; ++w) out.msg[w] = msg[w];
  }
  if (out.jackpot != nullptr) {
    TVX_UNROLL
    for (int i = 0; i < 32; ++i) out.jackpot[i] = std::uint8_t(hash_words[i / 4] >> (8 * (i % 4)));
  }
  if (out.hit != nullptr) *out.hit = hit ? 1 : 0;
  if (!hit || out.triggers == nullptr || out.counter == nullptr) return hit;

  const std::uint32_t slot = atomicAdd(out.counter, 1u);
  if (slot >= out.capacity) return hit;
  tvx_trigger* record = out.triggers + slot;
  std::uint32_t* words = reinterpret_cast<std::uint32_t*>(record);
  for (int i = 0; i < int(sizeof(tvx_trigger) / 4); ++i) words[i] = 0;
  record->size = trigger_size;
  record->version = trigger_version;
  record->job_tag = fields.job_tag;
  record->config_id = fields.config_id;
  record->row_origin = fields.row_origin;
  record->col_origin = fields.col_origin;
  record->work_index = fields.work_index;
  record->one = 1;
  record->rank_steps = fields.rank_steps;
  record->tile_rows = fields.tile_rows;
  record->tile_cols = fields.tile_cols;
  TVX_UNROLL
  for (int w = 0; w < 16; ++w) record->msg[w] = msg[w];
  TVX_UNROLL
  for (int i = 0; i < 32; ++i) {
    record->jackpot[i] = std::uint8_t(hash_words[i / 4] >> (8 * (i % 4)));
  }
  return hit;
}

}  // namespace tvx::tile
