// tvx_test_fused_tiles: caller items through the on-the-fly tile kernels, outside any session.

#include <cstring>
#include <vector>

#include "pack/dispatch/standalone_tiles.h"
#include "pack/entry/entry_rules.h"
#include "pack/test_exports/tile_arguments.h"

namespace tvx::pack {

// `items` is read as item_count tvx_tile_item records laid end to end, so the caller must supply
// item_count * sizeof(tvx_tile_item) bytes behind the word pointer.
TVX_PACK_EXPORT tvx_status tvx_test_fused_tiles(
    std::uint32_t device, const std::int8_t* a, std::uint32_t a_rows, std::uint32_t k,
    const std::int8_t* b, std::uint32_t b_rows, const std::uint8_t a_noise_key[32],
    const std::uint8_t bt_noise_key[32], std::uint32_t r, std::uint32_t tile_rows,
    std::uint32_t tile_cols, const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
    const std::uint32_t* items, std::uint32_t item_count, const std::uint8_t target[32],
    std::int8_t* noisy_a_out, std::int8_t* noisy_b_out, std::uint32_t* msg_out,
    std::uint8_t* jackpot_out, std::int32_t* hit_out) noexcept {
  return guarded("fused_tiles", [&] {
    // `target` travels beside TileInputs and not in it, so check_tile_inputs cannot see it and the
    // test is made here. `items` has to be tested before the copy reads it.
    if (items == nullptr || item_count == 0 || target == nullptr) return TVX_E_INVALID;
    std::vector<tvx_tile_item> item_list(item_count);
    std::memcpy(item_list.data(), items, item_list.size() * sizeof(tvx_tile_item));
    // `in` only holds pointers, into the caller's arrays and into `item_list`, so the vector has
    // to stay alive and unresized until run_fused_tiles returns.
    const TileInputs in = tile_arguments(a, a_rows, k, b, b_rows, a_noise_key, bt_noise_key, r,
                                        tile_rows, tile_cols, row_offsets, col_offsets, item_list);
    if (const tvx_status s = check_tile_inputs(in); s != TVX_OK) return s;
    return run_fused_tiles(int(device), in, target,
                           {.noisy_a = noisy_a_out,
                            .noisy_b = noisy_b_out,
                            .msg = msg_out,
                            .jackpot = jackpot_out,
                            .hit = hit_out});
  });
}

}  // namespace tvx::pack
