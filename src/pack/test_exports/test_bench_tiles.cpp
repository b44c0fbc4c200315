// tvx_test_bench_tiles: one launch of many tiles of the installed matrices on buffer set 0,
// through the kernel the dispatcher would choose, timed by the runtime's events.

#include <vector>

#include "pack/dispatch/tile_items.h"
#include "pack/dispatch/tile_launch.h"
#include "pack/entry/entry_rules.h"
#include "pack/test_exports/session_bench.h"

namespace tvx::pack {
namespace {

// On the set's stream, as the launch: a synchronous copy or fill runs on the legacy stream,
// which the set's non-blocking stream is not ordered after. The sources stay until the stream
// has been waited for.
gpu::Error upload(const DeviceBuffer& to, const void* from, std::size_t bytes,
                  gpu::Stream stream) {
  return gpu::memcpy_async(to.get(), from, bytes, gpu::memcpy_host_to_device, stream);
}

tvx_status time_tiles(Session& s, std::uint32_t tiles, std::uint64_t& ns) {
  BufferSet& set = s.sets[0];
  if (s.rows.origins.empty() || s.columns.origins.empty()) return TVX_E_STATE;
  // Tile t is row origin number t mod R, column origin number (t div R) mod C, work index t.
  std::vector<tvx_tile_item> items = caller_items(s.rows, s.columns, 0, tiles);
  if (s.config.tile_rows == 2) group_items(items);
  DeviceBuffer item_buffer;
  if (item_buffer.allocate(sizeof(tvx_tile_item) * std::size_t(tiles)) != gpu::success)
    return TVX_E_NOMEM;
  const gpu::Stream stream = set.stream;
  if (upload(item_buffer, items.data(), sizeof(tvx_tile_item) * items.size(), stream) !=
          gpu::success ||
      upload(set.a_noise_key, s.a_noise_key.data(), 32, stream) != gpu::success ||
      upload(set.bt_noise_key, s.bt_noise_key.data(), 32, stream) != gpu::success ||
      upload(set.row_offsets[0], s.rows.offsets.data(), 4 * s.rows.offsets.size(), stream) !=
          gpu::success ||
      upload(set.column_offsets[0], s.columns.offsets.data(), 4 * s.columns.offsets.size(),
             stream) != gpu::success ||
      gpu::memset_async(set.trigger_count.get(), 0, 4, stream) != gpu::success) {
    // What was queued may still read `items`.
    gpu::stream_synchronize(stream);
    return TVX_E_GPU;
  }
  EventTimer timer;
  if (timer.start(set.stream) != gpu::success) return TVX_E_GPU;
  const tvx_status launched =
      launch_tile_items(s, set, item_buffer.as<const tvx_tile_item>(), tiles, 0);
  const gpu::Error timed = launched == TVX_OK ? timer.stop(set.stream, ns) : gpu::success;
  // Nothing may still read the item buffer when it is freed.
  const gpu::Error waited = gpu::stream_synchronize(set.stream);
  if (launched != TVX_OK) return launched;
  return timed == gpu::success && waited == gpu::success ? TVX_OK : TVX_E_GPU;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_bench_tiles(std::uint64_t handle, std::uint32_t tiles,
                                                std::uint64_t* ns_out,
                                                std::uint64_t* tiles_out) noexcept {
  return guarded("bench_tiles", [&] {
    if (ns_out == nullptr || tiles_out == nullptr || tiles == 0) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status s = caller_matrix_bench_session(handle, session); s != TVX_OK) return s;
    std::uint64_t ns = 0;
    if (const tvx_status s = time_tiles(*session, tiles, ns); s != TVX_OK) return s;
    *ns_out = ns;
    *tiles_out = tiles;
    return TVX_OK;
  });
}

}  // namespace tvx::pack
