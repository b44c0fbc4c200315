// The GEMM path's test exports: tvx_test_bench_gemm times it, tvx_test_gemm_compare checks its
// jackpot values against the slab instance of the tensor-core tile kernel, tile by tile.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "pack/dispatch/gemm_path.h"
#include "pack/entry/entry_rules.h"
#include "pack/kernels/tc_fused_kernels.h"
#include "pack/kernels/tc_gemm.h"
#include "pack/session/session.h"

namespace tvx::pack {
namespace {

constexpr std::uint32_t tiles_per_block = 256;

// The session of a GEMM test export, its device selected and set 0's stream drained.
tvx_status gemm_session(std::uint64_t handle, std::shared_ptr<Session>& session) {
  if (const tvx_status refused = find_configured_session(handle, session)) return refused;
  if (!gemm_path_allowed(*session)) return TVX_E_STATE;
  if (const tvx_status selected = session->select_device()) return selected;
  return session->sets[0].wait() == gpu::success ? TVX_OK : TVX_E_GPU;
}

struct Origin {
  std::uint32_t row, col;
};

// Tile g of the GEMM numbering: tile g mod 256 of block g / 256, blocks in super-rows of up
// to 32 block rows.
Origin gemm_tile_origin(const tvx_session_config& c, std::uint64_t g) {
  const std::uint64_t block = g / tiles_per_block;
  const std::uint32_t j = std::uint32_t(g % tiles_per_block);
  const std::uint64_t per_super_row = 32 * std::uint64_t(c.n / 256);
  const std::uint64_t base = 32 * (block / per_super_row), x = block % per_super_row;
  const std::uint64_t rows = std::min<std::uint64_t>(c.m / 128 - base, 32);
  const std::uint64_t rb = base + x % rows, cb = x / rows;
  return {std::uint32_t(16 * ((j >> 5) + 8 * rb) + ((j >> 2) & 7)),
          std::uint32_t(2 * (128 * cb + (j & 3)))};
}

template <class T>
gpu::Error upload(const DeviceBuffer& device, std::span<const T> host, gpu::Stream stream) {
  return gpu::memcpy_async(device.get(), host.data(), host.size_bytes(), gpu::memcpy_host_to_device,
                           stream);
}

// Tiles `tiles` (their numbers) as items through the slab instance of k_tc_fused, in launches
// of at most a set's item capacity, each tile's jackpot value at 32 * (its position).
tvx_status run_tile_items(const Session& s, BufferSet& set, const std::vector<std::uint64_t>& tiles,
                          std::uint8_t* jackpot_values) {
  const tvx_session_config& c = s.config;
  std::vector<tvx_tile_item> items;
  items.reserve(tiles.size());
  for (const std::uint64_t g : tiles) {
    const Origin o = gemm_tile_origin(c, g);
    items.push_back({o.row, o.col, o.row, o.col, std::uint32_t(g), 0});
  }
  const std::span<const b3::Bytes32> keys =
      set.uploads.keep(std::vector{s.a_noise_key, s.bt_noise_key});
  const std::span<const tvx_tile_item> queued = set.uploads.keep(std::move(items));
  gpu::Error error = upload(set.a_noise_key, keys.subspan(0, 1), set.stream);
  if (error == gpu::success) error = upload(set.bt_noise_key, keys.subspan(1, 1), set.stream);
  if (error == gpu::success) {
    error = upload(set.row_offsets[0], std::span<const std::uint32_t>(s.rows.offsets), set.stream);
  }
  if (error == gpu::success) {
    error = upload(set.column_offsets[0], std::span<const std::uint32_t>(s.columns.offsets),
                   set.stream);
  }
  if (error != gpu::success) {
    set_last_error("compare: %s", gpu::get_error_string(error));
    return TVX_E_GPU;
  }
  for (std::size_t begin = 0; begin < queued.size(); begin += tile_item_capacity) {
    const std::span<const tvx_tile_item> launch =
        queued.subspan(begin, std::min(tile_item_capacity, queued.size() - begin));
    if (const gpu::Error failed = upload(set.tile_items, launch, set.stream)) {
      set_last_error("compare: %s", gpu::get_error_string(failed));
      return TVX_E_GPU;
    }
    if (tc_fused_kernels::launch_tc_fused_slab(
            int(s.device), set.stream, set.a.as<const std::int8_t>(), set.b.as<const std::int8_t>(),
            set.a_noise_key.as<const std::uint8_t>(), set.bt_noise_key.as<const std::uint8_t>(),
            set.pairs_a.as<const std::uint32_t>(), set.pairs_bt.as<const std::uint32_t>(),
            set.row_offsets[0].as<const std::uint32_t>(),
            set.column_offsets[0].as<const std::uint32_t>(),
            set.tile_items.as<const tvx_tile_item>(), std::uint32_t(launch.size()), c.target,
            c.tile_rows, c.tile_cols, c.k, c.noise_rank, 0, c.config_id, nullptr,
            jackpot_values + 32 * begin, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
            s.slab.a.as<const std::int8_t>(), s.slab.bt.as<const std::int8_t>(), 0) != TVX_OK) {
      set_last_error("compare: %s", tc_fused_kernels::error_text());
      return TVX_E_GPU;
    }
  }
  return TVX_OK;
}

}  // namespace

TVX_PACK_EXPORT tvx_status tvx_test_bench_gemm(uint64_t handle, uint32_t first_block,
                                               uint32_t blocks, uint32_t repeats,
                                               uint64_t* ns) noexcept {
  return guarded("bench_gemm", [&] {
    if (ns == nullptr) return TVX_E_INVALID;
    *ns = 0;
    if (blocks == 0 || repeats == 0) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status refused = gemm_session(handle, session)) return refused;
    Session& s = *session;
    BufferSet& set = s.sets[0];
    gpu::Event start = nullptr, stop = nullptr;
    tvx_status status = TVX_E_GPU;
    if (gpu::event_create(&start) == gpu::success && gpu::event_create(&stop) == gpu::success &&
        gpu::memset_async(set.trigger_count.get(), 0, 4, set.stream) == gpu::success &&
        gpu::event_record(start, set.stream) == gpu::success) {
      status = TVX_OK;
      for (std::uint32_t i = 0; i < repeats && status == TVX_OK; ++i) {
        status = launch_gemm_blocks(s, set, first_block, blocks, 0, true, nullptr);
      }
      float milliseconds = 0;
      if (status == TVX_OK &&
          (gpu::event_record(stop, set.stream) != gpu::success || set.wait() != gpu::success ||
           gpu::event_elapsed_time(&milliseconds, start, stop) != gpu::success)) {
        status = TVX_E_GPU;
      }
      if (status == TVX_OK) *ns = std::uint64_t(double(milliseconds) * 1e6);
    }
    if (start != nullptr) gpu::event_destroy(start);
    if (stop != nullptr) gpu::event_destroy(stop);
    return status;
  });
}

TVX_PACK_EXPORT tvx_status tvx_test_gemm_compare(uint64_t handle, uint32_t first_block,
                                                 uint32_t blocks, uint64_t* mismatches,
                                                 uint64_t* tiles) noexcept {
  return guarded("compare", [&] {
    if (mismatches == nullptr || tiles == nullptr) return TVX_E_INVALID;
    *mismatches = 0;
    *tiles = 0;
    if (blocks == 0) return TVX_E_INVALID;
    std::shared_ptr<Session> session;
    if (const tvx_status refused = gemm_session(handle, session)) return refused;
    Session& s = *session;
    BufferSet& set = s.sets[0];
    const std::uint64_t count = std::uint64_t(tiles_per_block) * blocks;
    const std::uint64_t all_blocks = gemm_blocks(s.config);
    std::vector<std::uint64_t> numbers(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      numbers[i] = tiles_per_block * ((first_block + i / tiles_per_block) % all_blocks) +
                   i % tiles_per_block;
    }

    DeviceBuffer gemm_values, tile_values;
    if (gemm_values.allocate(32 * count) != gpu::success ||
        tile_values.allocate(32 * count) != gpu::success) {
      return TVX_E_NOMEM;
    }
    gpu::Error error = gpu::memset_async(gemm_values.get(), 0x00, 32 * count, set.stream);
    if (error == gpu::success) {
      error = gpu::memset_async(tile_values.get(), 0xFF, 32 * count, set.stream);
    }
    if (error != gpu::success) {
      set_last_error("compare: memset failed: %s", gpu::get_error_string(error));
      return TVX_E_GPU;
    }
    if (launch_gemm_blocks(s, set, first_block, blocks, 0, false, gemm_values.as<std::uint8_t>()) !=
        TVX_OK) {
      set_last_error("compare: %s", tc_gemm::error_text());
      return TVX_E_GPU;
    }
    if (const tvx_status status = run_tile_items(s, set, numbers, tile_values.as<std::uint8_t>())) {
      return status;
    }
    std::vector<std::uint8_t> from_gemm(32 * count), from_tiles(32 * count);
    error = set.wait();
    if (error == gpu::success) {
      error = gpu::memcpy(from_gemm.data(), gemm_values.get(), from_gemm.size(),
                          gpu::memcpy_device_to_host);
    }
    if (error == gpu::success) {
      error = gpu::memcpy(from_tiles.data(), tile_values.get(), from_tiles.size(),
                          gpu::memcpy_device_to_host);
    }
    if (error != gpu::success) {
      set_last_error("compare: %s", gpu::get_error_string(error));
      return TVX_E_GPU;
    }
    std::uint64_t differing = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (std::memcmp(&from_gemm[32 * i], &from_tiles[32 * i], 32) == 0) continue;
      if (differing++ == 0) {
        const Origin o = gemm_tile_origin(s.config, numbers[i]);
        set_last_error("first mismatch tile=%llu (%u, %u)",
                       static_cast<unsigned long long>(numbers[i]), o.row, o.col);
      }
    }
    *tiles = count;
    *mismatches = differing;
    return TVX_OK;
  });
}

}  // namespace tvx::pack
