#pragma once
// The chain of tile launchers that mines a list of items: k_tc_fused from the noisy slab when
// one is given, then k_tc_fused with the noise on the fly, then k_fused, each tried when the
// tensor-core mode and the shape allow it and the one before answered TVX_E_UNSUPPORTED.

#include <cstdint>

#include "pack/kernels/tile_records.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::pack {

// Device pointers unless noted; the outputs and the trigger area may be null.
struct TileLaunch {
  int device = 0;
  gpu::Stream stream = nullptr;
  const std::int8_t* a = nullptr;
  const std::int8_t* bt = nullptr;
  const std::uint8_t* a_keys = nullptr;
  const std::uint8_t* bt_keys = nullptr;
  const std::uint32_t* a_pairs = nullptr;
  const std::uint32_t* bt_pairs = nullptr;
  const std::uint32_t* row_offsets = nullptr;
  const std::uint32_t* col_offsets = nullptr;
  const tvx_tile_item* items = nullptr;
  std::uint32_t item_count = 0;
  const std::uint32_t* target = nullptr;  // host: eight words, word 7 most significant
  std::uint32_t tile_rows = 0, tile_cols = 0, k = 0, r = 0;
  std::uint32_t job_tag = 0, config_id = 0;
  std::uint32_t* msg_out = nullptr;
  std::uint8_t* jackpot_out = nullptr;
  std::int32_t* hit_out = nullptr;
  std::int8_t* noisy_a_out = nullptr;
  std::int8_t* noisy_bt_out = nullptr;
  tvx_trigger* triggers = nullptr;
  std::uint32_t* counter = nullptr;
  std::uint32_t capacity = 0;
  // The noisy slab of A and of B^T; null for noise on the fly.
  const std::int8_t* slab_a = nullptr;
  const std::int8_t* slab_bt = nullptr;
};

// Queues the items through the first launcher of the chain that takes them, without waiting.
// Returns TVX_OK, TVX_E_INVALID or TVX_E_UNSUPPORTED as the last launcher tried answered, and
// TVX_E_GPU for any other failure; the launchers keep the texts.
tvx_status launch_tile_chain(const TileLaunch& launch);

}  // namespace tvx::pack
