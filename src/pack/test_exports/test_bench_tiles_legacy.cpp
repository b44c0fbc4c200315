// tvx_test_bench_tiles_legacy: the two-stage path timed on buffer set 0: per repeat the noisy
// strips of the tile at origin (0, 0), then k_tile on them.

#include "core/noise.h"
#include "pack/entry/entry_rules.h"
#include "pack/kernels/mining_kernels.h"
#include "pack/kernels/noise_kernels.h"
#include "pack/test_exports/session_bench.h"

namespace tvx::pack {
namespace {

// One side's factor rows and noisy rows for the offsets, on the set's stream.
bool queue_strips(gpu::Stream stream, const b3::Bytes32& key, const b3::Bytes32& label,
                  const DeviceBuffer& base, const DeviceBuffer& pairs, const DeviceBuffer& rows,
                  std::uint32_t count, std::uint32_t r, std::uint32_t k, DeviceBuffer& factors,
                  DeviceBuffer& strips) {
  return noise_kernels::launch_factor_rows(stream, key.data(), label.data(), r,
                                           rows.as<std::uint32_t>(), count,
                                           factors.as<std::int8_t>()) == noise_kernels::launch_ok &&
         noise_kernels::launch_noisy_rows(stream, base.as<std::int8_t>(),
                                          factors.as<std::int8_t>(), pairs.as<std::uint32_t>(),
                                          rows.as<std::uint32_t>(), count, r, k,
                                          strips.as<std::int8_t>()) == noise_kernels::launch_ok;
}

tvx_status time_repeats(Session& s, std::int32_t repeats, std::uint64_t& ns) {
  BufferSet& set = s.sets[0];
  const tvx_session_config& c = s.config;
  const std::uint32_t h = c.tile_rows, w = c.tile_cols;
  if (gpu::memcpy_async(set.row_offsets[0].get(), s.rows.offsets.data(), 4 * std::size_t(h),
                        gpu::memcpy_host_to_device, set.stream) != gpu::success ||
      gpu::memcpy_async(set.column_offsets[0].get(), s.columns.offsets.data(),
                        4 * std::size_t(w), gpu::memcpy_host_to_device,
                        set.stream) != gpu::success) {
    return TVX_E_GPU;
  }
  EventTimer timer;
  if (timer.start(set.stream) != gpu::success) return TVX_E_GPU;
  for (std::int32_t repeat = 0; repeat < repeats; ++repeat) {
    if (!queue_strips(set.stream, s.a_noise_key, kANoiseLabel, set.a, set.pairs_a,
                      set.row_offsets[0], h, c.noise_rank, c.k, set.strip_factors_a,
                      set.strip_a) ||
        !queue_strips(set.stream, s.bt_noise_key, kBtNoiseLabel, set.b, set.pairs_bt,
                      set.column_offsets[0], w, c.noise_rank, c.k, set.strip_factors_b,
                      set.strip_b)) {
      return TVX_E_GPU;
    }
    const int launched = mining_kernels::launch_tile(
        int(s.device), set.stream, set.strip_a.as<std::int8_t>(), set.strip_b.as<std::int8_t>(),
        s.a_noise_key.data(), c.target, h, w, c.k, c.noise_rank, 0, 0, std::uint32_t(repeat), 0,
        c.config_id, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    if (launched != TVX_OK) return launched == TVX_E_INVALID ? TVX_E_INVALID : TVX_E_GPU;
  }
  return timer.stop(set.stream, ns) == gpu::success ? TVX_OK : TVX_E_GPU;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_bench_tiles_legacy(std::uint64_t handle, std::int32_t repeats,
                                                       std::uint64_t* ns_out,
                                                       std::uint64_t* repeats_out) noexcept {
  return guarded("bench_tiles_legacy", [&] {
    if (ns_out == nullptr || repeats_out == nullptr || repeats <= 0) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status s = caller_matrix_bench_session(handle, session); s != TVX_OK) return s;
    std::uint64_t ns = 0;
    if (const tvx_status s = time_repeats(*session, repeats, ns); s != TVX_OK) return s;
    *ns_out = ns;
    *repeats_out = std::uint64_t(repeats);
    return TVX_OK;
  });
}

}  // namespace tvx::pack
