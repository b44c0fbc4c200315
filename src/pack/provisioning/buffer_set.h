#pragma once
// A buffer set: one device stream and the device buffers the work of one stream needs. A
// session has two, so two jobs can run at once.

#include <array>
#include <cstdint>

#include "pack/provisioning/upload_sources.h"
#include "pack/runtime/device_buffer.h"
#include "pack/runtime/gpu_runtime.h"
#include "tvx/pack.h"

namespace tvx::pack {

inline constexpr std::uint32_t trigger_capacity = 8;
inline constexpr std::size_t trigger_area_bytes = trigger_capacity * TVX_TRIGGER_SIZE;
inline constexpr std::size_t tile_item_capacity = 65536;
inline constexpr std::size_t tile_item_bytes = 24;

struct BufferSet {
  gpu::Stream stream = nullptr;
  DeviceBuffer a, b;  // m * k and n * k bytes
  // Strip scratch of the single-tile path: factor rows and noisy strips of a tile's rows and
  // columns.
  DeviceBuffer strip_factors_a, strip_a, strip_factors_b, strip_b;
  DeviceBuffer row_offsets[2], column_offsets[2];
  DeviceBuffer pairs_a, pairs_bt;  // 2k u32 each
  DeviceBuffer trigger_count;      // u32
  DeviceBuffer a_noise_key, bt_noise_key, target;
  DeviceBuffer tile_items;
  MappedArea triggers;  // trigger_capacity records, written by the kernels
  UploadSources uploads;  // what the stream's queued copies read

  BufferSet() = default;
  BufferSet(const BufferSet&) = delete;
  BufferSet& operator=(const BufferSet&) = delete;
  ~BufferSet() { release(); }

  // Creates the stream, the buffers, the target copy, the zeroed trigger area and the zeroed
  // trigger count, in that order; on failure the set is left released. The target is copied on
  // the set's stream from `config`, which must outlive the set (the session's copy).
  gpu::Error create(const tvx_session_config& config);
  // Waits for the stream's work; once it has finished, the upload sources are let go.
  gpu::Error wait();
  // Waits for the stream's work, then destroys the stream and frees everything.
  void release() noexcept;

 private:
  // Every device buffer the set owns, in creation order.
  std::array<DeviceBuffer*, 17> owned_buffers();
};

}  // namespace tvx::pack
