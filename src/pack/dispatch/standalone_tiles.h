#pragma once
// Tile runs that stand alone on a device, outside any session, for the self-test and the test
// exports: caller data in host memory uploaded to fresh device buffers, the pair lists filled,
// work on the device's default stream, synchronous copies back, everything freed on return.

#include <cstdint>

#include "core/blake3.h"
#include "pack/dispatch/tile_launch_chain.h"
#include "pack/runtime/device_buffer.h"
#include "tvx/pack.h"

namespace tvx::pack {

// Host memory. Tile row i of an item is A row row_offsets[i] + its A row base, tile column j
// is B^T row col_offsets[j] + its B^T row base; every item uses key slot 0.
struct TileInputs {
  const std::int8_t* a = nullptr;  // a_rows * k
  std::uint32_t a_rows = 0;
  std::uint32_t k = 0;
  const std::int8_t* b = nullptr;  // b_rows * k: the columns of B
  std::uint32_t b_rows = 0;
  const std::uint8_t* a_noise_key = nullptr;   // 32 bytes
  const std::uint8_t* bt_noise_key = nullptr;  // 32 bytes
  std::uint32_t r = 0, tile_rows = 0, tile_cols = 0;
  const std::uint32_t* row_offsets = nullptr;  // tile_rows
  const std::uint32_t* col_offsets = nullptr;  // tile_cols
  const tvx_tile_item* items = nullptr;
  std::uint32_t item_count = 0;
};

// TVX_E_INVALID for a missing input, r, tile_rows, tile_cols, k or the item count 0, more than
// 256 accumulators, a key slot other than 0, or a tile row or column outside the matrices.
tvx_status check_tile_inputs(const TileInputs& in);

// The matrix rows, pair lists, offsets and items on the device.
struct DeviceTileInputs {
  DeviceBuffer a, b, a_noise_key, bt_noise_key, a_pairs, bt_pairs, row_offsets, col_offsets,
      items;

  // TVX_E_NOMEM when an allocation fails.
  tvx_status allocate(const TileInputs& in);
  // Uploads the inputs and queues the pair lists (labels "A_tensor" and "B_tensor")
  // on the default stream; TVX_E_GPU on failure.
  tvx_status upload(const TileInputs& in);
  // The launch over these inputs, without outputs or trigger area.
  TileLaunch launch(int device, const TileInputs& in, const std::uint32_t target[8]) const;
};

// Host memory, indexed by item; each may be null.
struct TileResults {
  std::int8_t* noisy_a = nullptr;  // tile_rows * k per item
  std::int8_t* noisy_b = nullptr;  // tile_cols * k per item
  std::uint32_t* msg = nullptr;    // 16 words per item
  std::uint8_t* jackpot = nullptr; // 32 bytes per item
  std::int32_t* hit = nullptr;     // one per item
};

// The device buffers of the requested results.
struct DeviceTileResults {
  DeviceBuffer noisy_a, noisy_b, msg, jackpot, hit;

  // TVX_E_NOMEM when an allocation fails.
  tvx_status allocate(const TileInputs& in, const TileResults& wanted);
  void bind(TileLaunch& launch) const;
  // Copies noisy A, noisy B, msg, the jackpot values and the hit flags back, in that order;
  // TVX_E_GPU at the first copy that fails.
  tvx_status copy_back(const TileInputs& in, const TileResults& out) const;
};

// The 32-byte little-endian target as the kernels take it.
void target_words(const std::uint8_t target[32], std::uint32_t words[8]);

// Uploads, runs the items through the on-the-fly launcher chain (job_tag 0, config_id 0, no
// trigger area) and copies back the requested results. Selecting the device, an upload, the
// noise or a copy failing: TVX_E_GPU; an allocation: TVX_E_NOMEM; launcher results as the
// chain maps them. The inputs are not checked here.
tvx_status run_fused_tiles(int device, const TileInputs& in, const std::uint8_t target[32],
                           const TileResults& out);

}  // namespace tvx::pack
