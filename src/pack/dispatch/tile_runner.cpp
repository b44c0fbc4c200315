#include "pack/dispatch/tile_runner.h"

#include <span>

#include "pack/dispatch/tile_items.h"
#include "pack/dispatch/tile_launch.h"

namespace tvx::pack {
namespace {

template <class T>
bool upload(const DeviceBuffer& device, std::span<const T> host, gpu::Stream stream) {
  return gpu::memcpy_async(device.get(), host.data(), host.size_bytes(),
                           gpu::memcpy_host_to_device, stream) == gpu::success;
}

}  // namespace

tvx_status run_tiles(const Session& session, BufferSet& set, std::vector<tvx_tile_item> items,
                     const TileKeys& keys, std::uint32_t job_tag) {
  if (items.empty()) return TVX_OK;
  if (session.config.tile_rows == 2) group_items(items);

  const std::span<const b3::Bytes32> key_copies = set.uploads.keep(std::vector{keys.a, keys.bt});
  // The offsets stay as they are until a configuration, which waits for the streams first.
  const std::span<const std::uint32_t> row_offsets = session.rows.offsets;
  const std::span<const std::uint32_t> col_offsets = session.columns.offsets;
  if (!upload(set.a_noise_key, key_copies.subspan(0, 1), set.stream) ||
      !upload(set.bt_noise_key, key_copies.subspan(1, 1), set.stream) ||
      !upload(set.row_offsets[0], row_offsets, set.stream) ||
      !upload(set.column_offsets[0], col_offsets, set.stream)) {
    return TVX_E_GPU;
  }

  // Every launch reads the set's one item buffer; stream order keeps each upload behind the
  // launch before it.
  const std::span<const tvx_tile_item> queued = set.uploads.keep(std::move(items));
  for (std::size_t begin = 0; begin < queued.size();) {
    const std::size_t end = launch_end(queued, begin);
    const std::span<const tvx_tile_item> launch = queued.subspan(begin, end - begin);
    if (!upload(set.tile_items, launch, set.stream)) return TVX_E_GPU;
    if (const tvx_status status =
            launch_tile_items(session, set, set.tile_items.as<const tvx_tile_item>(),
                              std::uint32_t(launch.size()), job_tag)) {
      return status;
    }
    begin = end;
  }
  return TVX_OK;
}

}  // namespace tvx::pack
