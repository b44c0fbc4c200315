#pragma once
// Records between the dispatcher and the tile kernels: the tile work item, and the trigger
// record a kernel writes for a hit (tvx_trigger of the public header, byte for byte what
// session_pop_trigger hands out).

#include <tvx/pack.h>

#include <cstddef>
#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

// One tile of work for the fused kernels, 24 bytes.
struct tvx_tile_item {
  std::uint32_t row_origin;   // copied into the trigger record
  std::uint32_t col_origin;   // copied into the trigger record
  std::uint32_t a_row_base;   // tile row i is A row (row offset i + a_row_base)
  std::uint32_t bt_row_base;  // tile column j is B^T row (column offset j + bt_row_base); also
                              // the grouping key
  std::uint32_t work_index;   // copied into the trigger record
  std::uint32_t key_slot;     // bits 0..30: index into the key arrays; bit 31: the item continues
                              // the group of the item before it
};

static_assert(sizeof(tvx_tile_item) == 24);
static_assert(sizeof(tvx_trigger) == 160);
static_assert(offsetof(tvx_trigger, rank_steps) == 32);
static_assert(offsetof(tvx_trigger, msg) == 48);
static_assert(offsetof(tvx_trigger, jackpot) == 112);
static_assert(offsetof(tvx_trigger, reserved1) == 144);

namespace tvx::tile {

// Bit 31 of tvx_tile_item::key_slot.
inline constexpr std::uint32_t continues_group = 0x80000000u;

// The item's index into the key arrays: its key_slot with the group flag cleared.
TVX_HOST_DEVICE constexpr std::uint32_t key_index(const tvx_tile_item& item) {
  return item.key_slot & ~continues_group;
}

TVX_HOST_DEVICE constexpr bool continues_previous(const tvx_tile_item& item) {
  return (item.key_slot & continues_group) != 0;
}

// Size, version and the constant field of every trigger record.
inline constexpr std::uint32_t trigger_size = 160;
inline constexpr std::uint32_t trigger_version = 1;

}  // namespace tvx::tile
