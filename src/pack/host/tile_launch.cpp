/*
 * Launches a batch of tile items on a buffer set's stream, trying up to three kernels in order:
 * tensor cores with the session's slab, tensor cores without it, then the plain fused kernel. A
 * launcher that answers TVX_E_UNSUPPORTED passes the batch to the next one; any other result ends
 * the search and is mapped to a tvx_status.
 */
#include "pack/host/tile_launch.h"

#include "pack/host/kernel_path.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/tc_fused_kernels.h"

namespace tvx::pack {
namespace {

// Lets three known codes through; every other number, even another tvx_status value, becomes
// TVX_E_GPU.
tvx_status launcher_status(int result) {
  switch (result) {
    case TVX_OK:
    case TVX_E_INVALID:
    case TVX_E_UNSUPPORTED:
      return tvx_status(result);
    default:
      return TVX_E_GPU;
  }
}

}  // namespace

tvx_status launch_tile_items(const Session& session, const BufferSet& set,
                             const tvx_tile_item* items, std::uint32_t count,
                             std::uint32_t job_tag) {
  const tvx_session_config& c = session.config;
  const int device = int(session.device);
  const auto* a = set.a.as<const std::int8_t>();
  const auto* bt = set.b.as<const std::int8_t>();
  const auto* a_keys = set.a_noise_key.as<const std::uint8_t>();
  const auto* bt_keys = set.bt_noise_key.as<const std::uint8_t>();
  const auto* a_pairs = set.pairs_a.as<const std::uint32_t>();
  const auto* bt_pairs = set.pairs_bt.as<const std::uint32_t>();
  const auto* row_offsets = set.row_offsets[0].as<const std::uint32_t>();
  const auto* col_offsets = set.column_offsets[0].as<const std::uint32_t>();
  auto* triggers = static_cast<tvx_trigger*>(set.triggers.device());
  auto* counter = set.trigger_count.as<std::uint32_t>();

  // Evaluated at each launch, so a changed environment setting takes effect with the next batch.
  const bool tensor_cores =
      tensor_core_mode() == TensorCoreMode::tensor_cores && tensor_core_shape(c);
  if (tensor_cores && session.slab.valid) {
    const int result = tc_fused_kernels::launch_tc_fused_slab(
        device, set.stream, a, bt, a_keys, bt_keys, a_pairs, bt_pairs, row_offsets, col_offsets,
        items, count, c.target, c.tile_rows, c.tile_cols, c.k, c.noise_rank, job_tag,
        c.config_id, nullptr, nullptr, nullptr, nullptr, nullptr, triggers, counter,
        trigger_capacity, session.slab.a.as<const std::int8_t>(),
        session.slab.bt.as<const std::int8_t>(), 0);
    // Only a refusal falls through. Success or a real error returns here, so the same items are
    // not launched a second time.
    if (result != TVX_E_UNSUPPORTED) return launcher_status(result);
  }
  // Reached when the slab is not valid or its launcher refused; null takes the place of both slab
  // pointers.
  if (tensor_cores) {
    const int result = tc_fused_kernels::launch_tc_fused(
        device, set.stream, a, bt, a_keys, bt_keys, a_pairs, bt_pairs, row_offsets, col_offsets,
        items, count, c.target, c.tile_rows, c.tile_cols, c.k, c.noise_rank, job_tag,
        c.config_id, nullptr, nullptr, nullptr, nullptr, nullptr, triggers, counter,
        trigger_capacity, nullptr, nullptr, 0);
    if (result != TVX_E_UNSUPPORTED) return launcher_status(result);
  }
  // Nothing follows this kernel, so its TVX_E_UNSUPPORTED goes to the caller.
  return launcher_status(fused_kernels::launch_fused(
      device, set.stream, a, bt, a_keys, bt_keys, a_pairs, bt_pairs, row_offsets, col_offsets,
      items, count, c.target, c.tile_rows, c.tile_cols, c.k, c.noise_rank, job_tag, c.config_id,
      nullptr, nullptr, nullptr, nullptr, nullptr, triggers, counter, trigger_capacity, 0));
}

}  // namespace tvx::pack
