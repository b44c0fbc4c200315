#include "pack/dispatch/standalone_tiles.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/little_endian.h"
#include "pack/provisioning/noise_operations.h"

namespace tvx::pack {
namespace {

b3::Bytes32 key_bytes(const std::uint8_t* key) {
  b3::Bytes32 out;
  std::memcpy(out.data(), key, out.size());
  return out;
}

// Whether every offset plus every item's base stays below `rows`, in 64 bits.
bool within(const std::uint32_t* offsets, std::uint32_t count, const tvx_tile_item* items,
            std::uint32_t item_count, std::uint32_t tvx_tile_item::*base, std::uint32_t rows) {
  const std::uint64_t largest = *std::max_element(offsets, offsets + count);
  for (std::uint32_t q = 0; q < item_count; ++q)
    if (largest + items[q].*base >= rows) return false;
  return true;
}

gpu::Error upload(const DeviceBuffer& to, const void* from, std::size_t bytes) {
  return gpu::memcpy(to.get(), from, bytes, gpu::memcpy_host_to_device);
}

gpu::Error download(void* to, const DeviceBuffer& from, std::size_t bytes) {
  return to == nullptr ? gpu::success : gpu::memcpy(to, from.get(), bytes, gpu::memcpy_device_to_host);
}

}  // namespace

tvx_status check_tile_inputs(const TileInputs& in) {
  if (in.a == nullptr || in.b == nullptr || in.a_noise_key == nullptr ||
      in.bt_noise_key == nullptr || in.row_offsets == nullptr || in.col_offsets == nullptr ||
      in.items == nullptr) {
    return TVX_E_INVALID;
  }
  if (in.r == 0 || in.tile_rows == 0 || in.tile_cols == 0 || in.k == 0 || in.item_count == 0 ||
      std::uint64_t(in.tile_rows) * in.tile_cols > 256) {
    return TVX_E_INVALID;
  }
  for (std::uint32_t q = 0; q < in.item_count; ++q)
    if (tile::key_index(in.items[q]) != 0) return TVX_E_INVALID;
  if (!within(in.row_offsets, in.tile_rows, in.items, in.item_count, &tvx_tile_item::a_row_base,
              in.a_rows) ||
      !within(in.col_offsets, in.tile_cols, in.items, in.item_count, &tvx_tile_item::bt_row_base,
              in.b_rows)) {
    return TVX_E_INVALID;
  }
  return TVX_OK;
}

tvx_status DeviceTileInputs::allocate(const TileInputs& in) {
  const std::uint64_t k = in.k;
  const std::pair<DeviceBuffer*, std::uint64_t> buffers[] = {
      {&a, in.a_rows * k},
      {&b, in.b_rows * k},
      {&a_noise_key, 32},
      {&bt_noise_key, 32},
      {&a_pairs, 8 * k},
      {&bt_pairs, 8 * k},
      {&row_offsets, 4 * std::uint64_t(in.tile_rows)},
      {&col_offsets, 4 * std::uint64_t(in.tile_cols)},
      {&items, sizeof(tvx_tile_item) * std::uint64_t(in.item_count)},
  };
  for (const auto& [buffer, bytes] : buffers)
    if (buffer->allocate(bytes) != gpu::success) return TVX_E_NOMEM;
  return TVX_OK;
}

tvx_status DeviceTileInputs::upload(const TileInputs& in) {
  const std::uint64_t k = in.k;
  const bool uploaded =
      pack::upload(a, in.a, in.a_rows * k) == gpu::success &&
      pack::upload(b, in.b, in.b_rows * k) == gpu::success &&
      pack::upload(a_noise_key, in.a_noise_key, 32) == gpu::success &&
      pack::upload(bt_noise_key, in.bt_noise_key, 32) == gpu::success &&
      pack::upload(row_offsets, in.row_offsets, 4 * std::uint64_t(in.tile_rows)) == gpu::success &&
      pack::upload(col_offsets, in.col_offsets, 4 * std::uint64_t(in.tile_cols)) == gpu::success &&
      pack::upload(items, in.items, sizeof(tvx_tile_item) * std::uint64_t(in.item_count)) ==
          gpu::success;
  if (!uploaded) return TVX_E_GPU;
  if (!fill_pair_lists(nullptr, key_bytes(in.a_noise_key), key_bytes(in.bt_noise_key), in.r,
                       in.k, a_pairs.as<std::uint32_t>(), bt_pairs.as<std::uint32_t>())) {
    return TVX_E_GPU;
  }
  return TVX_OK;
}

TileLaunch DeviceTileInputs::launch(int device, const TileInputs& in,
                                    const std::uint32_t target[8]) const {
  TileLaunch l;
  l.device = device;
  l.a = a.as<const std::int8_t>();
  l.bt = b.as<const std::int8_t>();
  l.a_keys = a_noise_key.as<const std::uint8_t>();
  l.bt_keys = bt_noise_key.as<const std::uint8_t>();
  l.a_pairs = a_pairs.as<const std::uint32_t>();
  l.bt_pairs = bt_pairs.as<const std::uint32_t>();
  l.row_offsets = row_offsets.as<const std::uint32_t>();
  l.col_offsets = col_offsets.as<const std::uint32_t>();
  l.items = items.as<const tvx_tile_item>();
  l.item_count = in.item_count;
  l.target = target;
  l.tile_rows = in.tile_rows;
  l.tile_cols = in.tile_cols;
  l.k = in.k;
  l.r = in.r;
  return l;
}

tvx_status DeviceTileResults::allocate(const TileInputs& in, const TileResults& wanted) {
  const std::uint64_t count = in.item_count, k = in.k;
  const std::pair<DeviceBuffer*, std::uint64_t> buffers[] = {
      {wanted.noisy_a ? &noisy_a : nullptr, count * in.tile_rows * k},
      {wanted.noisy_b ? &noisy_b : nullptr, count * in.tile_cols * k},
      {wanted.msg ? &msg : nullptr, count * 64},
      {wanted.jackpot ? &jackpot : nullptr, count * 32},
      {wanted.hit ? &hit : nullptr, count * 4},
  };
  for (const auto& [buffer, bytes] : buffers)
    if (buffer != nullptr && buffer->allocate(bytes) != gpu::success) return TVX_E_NOMEM;
  return TVX_OK;
}

void DeviceTileResults::bind(TileLaunch& launch) const {
  launch.noisy_a_out = noisy_a.as<std::int8_t>();
  launch.noisy_bt_out = noisy_b.as<std::int8_t>();
  launch.msg_out = msg.as<std::uint32_t>();
  launch.jackpot_out = jackpot.as<std::uint8_t>();
  launch.hit_out = hit.as<std::int32_t>();
}

tvx_status DeviceTileResults::copy_back(const TileInputs& in, const TileResults& out) const {
  const std::uint64_t count = in.item_count, k = in.k;
  const bool copied = download(out.noisy_a, noisy_a, count * in.tile_rows * k) == gpu::success &&
                      download(out.noisy_b, noisy_b, count * in.tile_cols * k) == gpu::success &&
                      download(out.msg, msg, count * 64) == gpu::success &&
                      download(out.jackpot, jackpot, count * 32) == gpu::success &&
                      download(out.hit, hit, count * 4) == gpu::success;
  return copied ? TVX_OK : TVX_E_GPU;
}

void target_words(const std::uint8_t target[32], std::uint32_t words[8]) {
  for (int i = 0; i < 8; ++i) words[i] = load_le<std::uint32_t>(target + 4 * i);
}

tvx_status run_fused_tiles(int device, const TileInputs& in, const std::uint8_t target[32],
                           const TileResults& out) {
  if (gpu::set_device(device) != gpu::success) return TVX_E_GPU;
  DeviceTileInputs inputs;
  DeviceTileResults results;
  if (tvx_status s = inputs.allocate(in); s != TVX_OK) return s;
  if (tvx_status s = results.allocate(in, out); s != TVX_OK) return s;
  if (tvx_status s = inputs.upload(in); s != TVX_OK) return s;
  std::uint32_t words[8];
  target_words(target, words);
  TileLaunch launch = inputs.launch(device, in, words);
  results.bind(launch);
  if (tvx_status s = launch_tile_chain(launch); s != TVX_OK) return s;
  return results.copy_back(in, out);
}

}  // namespace tvx::pack
