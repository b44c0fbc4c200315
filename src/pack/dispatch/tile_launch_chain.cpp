#include "pack/dispatch/tile_launch_chain.h"

#include "pack/dispatch/kernel_path.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/tc_fused_kernels.h"

namespace tvx::pack {
namespace {

// Nonzero tile sides, a rank that is a multiple of 32, at most 16 blocks of 16 x 8 in the tile
// padded to them, at most 256 accumulators, and every input present.
bool tensor_core_shape(const TileLaunch& l) {
  const std::uint64_t h = l.tile_rows, w = l.tile_cols;
  const bool present = l.a && l.bt && l.a_keys && l.bt_keys && l.a_pairs && l.bt_pairs &&
                       l.row_offsets && l.col_offsets && l.items && l.target &&
                       l.item_count != 0 && l.k != 0;
  return present && h != 0 && w != 0 && l.r % 32 == 0 && ((h + 15) / 16) * ((w + 7) / 8) <= 16 &&
         h * w <= 256;
}

using Launcher = decltype(&tc_fused_kernels::launch_tc_fused);

int launch_tensor_cores(Launcher launcher, const TileLaunch& l) {
  return launcher(l.device, l.stream, l.a, l.bt, l.a_keys, l.bt_keys, l.a_pairs, l.bt_pairs,
                  l.row_offsets, l.col_offsets, l.items, l.item_count, l.target, l.tile_rows,
                  l.tile_cols, l.k, l.r, l.job_tag, l.config_id, l.msg_out, l.jackpot_out,
                  l.hit_out, l.noisy_a_out, l.noisy_bt_out, l.triggers, l.counter, l.capacity,
                  l.slab_a, l.slab_bt, 0);
}

int launch_fused(const TileLaunch& l) {
  return fused_kernels::launch_fused(
      l.device, l.stream, l.a, l.bt, l.a_keys, l.bt_keys, l.a_pairs, l.bt_pairs, l.row_offsets,
      l.col_offsets, l.items, l.item_count, l.target, l.tile_rows, l.tile_cols, l.k, l.r,
      l.job_tag, l.config_id, l.msg_out, l.jackpot_out, l.hit_out, l.noisy_a_out, l.noisy_bt_out,
      l.triggers, l.counter, l.capacity, 0);
}

int launch_first_taker(const TileLaunch& l) {
  const bool tensor_cores =
      tensor_core_mode() == TensorCoreMode::tensor_cores && tensor_core_shape(l);
  if (tensor_cores && l.slab_a != nullptr && l.slab_bt != nullptr) {
    const int status = launch_tensor_cores(tc_fused_kernels::launch_tc_fused_slab, l);
    if (status != TVX_E_UNSUPPORTED) return status;
  }
  if (tensor_cores) {
    const int status = launch_tensor_cores(tc_fused_kernels::launch_tc_fused, l);
    if (status != TVX_E_UNSUPPORTED) return status;
  }
  return launch_fused(l);
}

}  // namespace

tvx_status launch_tile_chain(const TileLaunch& launch) {
  const int status = launch_first_taker(launch);
  if (status == TVX_OK || status == TVX_E_INVALID || status == TVX_E_UNSUPPORTED) return status;
  return TVX_E_GPU;
}

}  // namespace tvx::pack
