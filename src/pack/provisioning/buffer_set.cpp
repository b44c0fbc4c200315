/*
 * Creates, waits for and tears down the device memory tied to one stream. Creation stops at the
 * first error: the buffers are allocated from a size table, then the target copy and the zero
 * fills are queued without waiting for them, and a failure on the way undoes everything through
 * release(). Host memory that queued copies read is let go only after the stream has been
 * synchronized.
 */
#include "pack/provisioning/buffer_set.h"

#include <iterator>
#include <tuple>

namespace tvx::pack {

gpu::Error BufferSet::create(const tvx_session_config& c) {
  // Widened to size_t here so that products such as m * k are not computed in 32 bits.
  const std::size_t m = c.m, n = c.n, k = c.k, r = c.noise_rank, h = c.tile_rows, w = c.tile_cols;
  gpu::Error error = gpu::stream_create_with_flags(&stream, gpu::stream_non_blocking);
  // The sizes of owned_buffers(), in its order.
  const std::size_t sizes[] = {
      m * k,                                 // a
      n * k,                                 // b
      r * h,                                 // strip_factors_a
      k * h,                                 // strip_a
      w * r,                                 // strip_factors_b
      w * k,                                 // strip_b
      4 * h,                                 // row_offsets[0]
      4 * h,                                 // row_offsets[1]
      4 * w,                                 // column_offsets[0]
      4 * w,                                 // column_offsets[1]
      8 * k,                                 // pairs_a
      8 * k,                                 // pairs_bt
      4,                                     // trigger_count
      32,                                    // a_noise_key
      32,                                    // bt_noise_key
      32,                                    // target
      tile_item_capacity * tile_item_bytes,  // tile_items
  };
  // Checks only the number of entries. Two swapped sizes would still compile and give buffers the
  // wrong length.
  static_assert(std::size(sizes) == std::tuple_size_v<decltype(owned_buffers())>);
  const auto buffers = owned_buffers();
  for (std::size_t i = 0; i < buffers.size() && !error; ++i) error = buffers[i]->allocate(sizes[i]);
  if (!error) {
    error = gpu::memcpy_async(target.get(), c.target, sizeof c.target, gpu::memcpy_host_to_device,
                              stream);
  }
  if (!error) error = triggers.allocate(trigger_area_bytes);
  if (!error) error = gpu::memset_async(trigger_count.get(), 0, 4, stream);
  // A session may install B alone: the A it then mines is zero, not what the memory held.
  if (!error) error = gpu::memset_async(a.get(), 0, m * k, stream);
  if (!error) error = gpu::memset_async(b.get(), 0, n * k, stream);
  if (error) release();
  return error;
}

gpu::Error BufferSet::wait() {
  const gpu::Error error = gpu::stream_synchronize(stream);
  // Kept when the wait fails, because a queued copy might still read them.
  if (!error) uploads.clear();
  return error;
}

void BufferSet::release() noexcept {
  // Queued work may still use the buffers, so the stream is drained before they are freed. The
  // null check lets the destructor run after a failed create() has already released the set.
  if (stream != nullptr) {
    gpu::stream_synchronize(stream);
    gpu::stream_destroy(stream);
    stream = nullptr;
  }
  for (DeviceBuffer* buffer : owned_buffers()) buffer->release();
  triggers.release();
  uploads.clear();
}

// The order is tied to the size table in create(): entry 12, for example, is trigger_count and
// gets 4 bytes. `triggers` is a MappedArea and is handled apart from this list.
std::array<DeviceBuffer*, 17> BufferSet::owned_buffers() {
  return {&a,
          &b,
          &strip_factors_a,
          &strip_a,
          &strip_factors_b,
          &strip_b,
          &row_offsets[0],
          &row_offsets[1],
          &column_offsets[0],
          &column_offsets[1],
          &pairs_a,
          &pairs_bt,
          &trigger_count,
          &a_noise_key,
          &bt_noise_key,
          &target,
          &tile_items};
}

}  // namespace tvx::pack
