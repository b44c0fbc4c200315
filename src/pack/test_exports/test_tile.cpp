// tvx_test_tile: one tile through k_tile, from noisy strips built on the device.

#include "core/noise.h"
#include "pack/dispatch/standalone_tiles.h"
#include "pack/entry/entry_rules.h"
#include "pack/kernels/mining_kernels.h"
#include "pack/kernels/noise_kernels.h"
#include "pack/test_exports/tile_arguments.h"

namespace tvx::pack {
namespace {

// The noisy rows of one side of the tile: the factor rows of its rows, then base plus noise.
bool build_strips(const std::uint8_t* key, const b3::Bytes32& label, const std::int8_t* base,
                  const std::uint32_t* pairs, const std::uint32_t* rows, std::uint32_t count,
                  std::uint32_t r, std::uint32_t k, std::int8_t* factors, std::int8_t* out) {
  // The second launch reads the factors that the first one writes, so the order is fixed, and a
  // failed first launch keeps the second from starting.
  return noise_kernels::launch_factor_rows(nullptr, key, label.data(), r, rows, count, factors) ==
             noise_kernels::launch_ok &&
         noise_kernels::launch_noisy_rows(nullptr, base, factors, pairs, rows, count, r, k, out) ==
             noise_kernels::launch_ok;
}

// Runs the one tile from upload to copy-back. A failed allocation answers TVX_E_NOMEM; a failure
// in selecting the device or in a later step answers TVX_E_GPU.
tvx_status run_tile(int device, const TileInputs& in, const std::uint8_t target[32],
                    const TileResults& out) {
  if (gpu::set_device(device) != gpu::success) return TVX_E_GPU;
  DeviceTileInputs inputs;
  DeviceTileResults results;
  DeviceBuffer a_factors, bt_factors;
  // The strips are built in the noisy-strip outputs, wanted or not.
  TileResults built = out;
  // Stands in for a strip the caller did not ask for: the non-null address makes allocate()
  // provide the device buffer that the kernels need. copy_back is given `out` and not `built`, so
  // this single byte is never the destination of a whole strip.
  std::int8_t placeholder = 0;
  if (built.noisy_a == nullptr) built.noisy_a = &placeholder;
  if (built.noisy_b == nullptr) built.noisy_b = &placeholder;
  // The factor buffers hold r bytes for each row of their side, so 4 tile rows with r = 8 take 32
  // bytes.
  if (inputs.allocate(in) != TVX_OK || results.allocate(in, built) != TVX_OK ||
      a_factors.allocate(std::size_t(in.tile_rows) * in.r) != gpu::success ||
      bt_factors.allocate(std::size_t(in.tile_cols) * in.r) != gpu::success) {
    return TVX_E_NOMEM;
  }
  // Leaves a progress mark in the last-error text, which the failure branch below replaces.
  set_last_error("alloc ok");

  std::uint32_t words[8];
  // The kernel takes the target as eight 32-bit words, while callers pass it as 32 bytes.
  target_words(target, words);
  // Each step uses what the one before left on the device, and && stops at the first failure. The
  // A side is built from the row offsets and tile_rows, the B side from the column offsets and
  // tile_cols, each with its own key and label. Both strips must be in place before the tile
  // kernel is launched on them.
  const bool ran =
      inputs.upload(in) == TVX_OK &&
      build_strips(in.a_noise_key, kANoiseLabel, inputs.a.as<std::int8_t>(),
                   inputs.a_pairs.as<std::uint32_t>(), inputs.row_offsets.as<std::uint32_t>(),
                   in.tile_rows, in.r, in.k, a_factors.as<std::int8_t>(),
                   results.noisy_a.as<std::int8_t>()) &&
      build_strips(in.bt_noise_key, kBtNoiseLabel, inputs.b.as<std::int8_t>(),
                   inputs.bt_pairs.as<std::uint32_t>(), inputs.col_offsets.as<std::uint32_t>(),
                   in.tile_cols, in.r, in.k, bt_factors.as<std::int8_t>(),
                   results.noisy_b.as<std::int8_t>()) &&
      mining_kernels::launch_tile(device, nullptr, results.noisy_a.as<std::int8_t>(),
                                  results.noisy_b.as<std::int8_t>(), in.a_noise_key, words,
                                  in.tile_rows, in.tile_cols, in.k, in.r, 0, 0, 0, 0, 0,
                                  results.msg.as<std::uint32_t>(),
                                  results.jackpot.as<std::uint8_t>(),
                                  results.hit.as<std::int32_t>(), nullptr, nullptr, 0) == TVX_OK &&
      results.copy_back(in, out) == TVX_OK;
  if (!ran) {
    set_last_error("tile: %s", mining_kernels::error_text());
    return TVX_E_GPU;
  }
  return TVX_OK;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_tile(
    std::uint32_t device, const std::int8_t* a, std::uint32_t a_rows, std::uint32_t k,
    const std::int8_t* b, std::uint32_t b_rows, const std::uint8_t a_noise_key[32],
    const std::uint8_t bt_noise_key[32], std::uint32_t r, std::uint32_t tile_rows,
    std::uint32_t tile_cols, const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
    const std::uint8_t target[32], std::int8_t* noisy_a_out, std::int8_t* noisy_b_out,
    std::uint32_t* msg_out, std::uint8_t* jackpot_out, std::int32_t* hit_out) noexcept {
  return guarded("tile", [&] {
    // The tile at origin (0, 0).
    const tvx_tile_item origin{};
    // `in` keeps the address of `origin` through the span, so `origin` has to outlive the run_tile
    // call.
    const TileInputs in = tile_arguments(a, a_rows, k, b, b_rows, a_noise_key, bt_noise_key, r,
                                        tile_rows, tile_cols, row_offsets, col_offsets, {&origin, 1});
    // The target is not part of TileInputs, so check_tile_inputs cannot catch a null one, and
    // run_tile reads it unconditionally.
    if (target == nullptr) return TVX_E_INVALID;
    if (const tvx_status s = check_tile_inputs(in); s != TVX_OK) return s;
    return run_tile(int(device), in, target,
                    {.noisy_a = noisy_a_out,
                     .noisy_b = noisy_b_out,
                     .msg = msg_out,
                     .jackpot = jackpot_out,
                     .hit = hit_out});
  });
}

}  // namespace tvx::pack
