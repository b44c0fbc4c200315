/*
 * Precomputes the noisy A and B^T into two device buffers and returns false when that cannot be
 * done. A rebuild reuses the allocation and overwrites it in place, so it first waits for the
 * other stream, then queues both matrices on the set's own stream and waits for those too. The
 * slab is marked valid only at the end.
 */
#include "pack/provisioning/noisy_slab.h"

#include <algorithm>
#include <cstdio>

#include "core/noise.h"
#include "pack/entry/last_error.h"

namespace tvx::pack {

void NoisySlab::release() noexcept {
  a.release();
  bt.release();
  allocated = false;
  valid = false;
}

namespace {

// Allocates the slab when free memory allows.
bool allocate_slab(NoisySlab& slab, const tvx_session_config& c, std::uint64_t need) {
  std::size_t free = 0, total = 0;
  const gpu::Error info = gpu::mem_get_info(&free, &total);
  // A failed memory query is treated like too little memory, and 0 is then printed as the free
  // amount.
  if (info != gpu::success || need > free) {
    set_last_error("precompute needs %llu bytes; falling back", (unsigned long long)need);
    std::fprintf(stderr,
                 "tvx pack: noisy-slab precompute needs %llu bytes (free %llu); using on-the-fly "
                 "projection\n",
                 (unsigned long long)need, (unsigned long long)(info == gpu::success ? free : 0));
    return false;
  }
  if (slab.a.allocate(std::size_t(c.m) * c.k) != gpu::success ||
      slab.bt.allocate(std::size_t(c.n) * c.k) != gpu::success) {
    // Also frees the A buffer when only the second allocation failed.
    slab.release();
    std::fprintf(stderr,
                 "tvx pack: noisy-slab allocation failed (%llu bytes); using on-the-fly "
                 "projection\n",
                 (unsigned long long)need);
    return false;
  }
  slab.allocated = true;
  return true;
}

}  // namespace

bool build_noisy_slab(NoisySlab& slab, NoiseScratch& scratch, const SlabSources& from) {
  const tvx_session_config& c = from.config;
  // Widened before adding; m = n = 1024 with k = 512 gives 2048 * 512 = 1048576 bytes.
  slab.need = (std::uint64_t(c.m) + c.n) * c.k;
  // Cleared before any step that can fail, so an early return cannot leave old contents marked
  // valid.
  slab.valid = false;
  if (!slab.allocated && !allocate_slab(slab, c, slab.need)) return false;

  bool built = gpu::stream_synchronize(from.reader) == gpu::success;
  const BufferSet& set = from.set;
  const NoisyMatrix a{set.a.as<const std::int8_t>(),
                      c.m,
                      &from.a_key,
                      &kANoiseLabel,
                      set.pairs_a.as<const std::uint32_t>(),
                      slab.a.as<std::int8_t>()};
  const NoisyMatrix bt{set.b.as<const std::int8_t>(),
                       c.n,
                       &from.bt_key,
                       &kBtNoiseLabel,
                       set.pairs_bt.as<const std::uint32_t>(),
                       slab.bt.as<std::int8_t>()};
  // Both calls pass the same row count, so the second does not regrow the scratch under A's queued
  // work.
  const std::uint32_t rows = std::max(c.m, c.n);
  built = built &&
          queue_noisy_matrix(scratch, rows, set.stream, a, c.k, c.noise_rank) &&
          queue_noisy_matrix(scratch, rows, set.stream, bt, c.k, c.noise_rank);
  // Waited for even after a failed step: nothing queued may outlive the slab.
  built = gpu::stream_synchronize(set.stream) == gpu::success && built;
  if (!built) {
    // Clears `allocated` too, so the next build checks free memory and allocates again.
    slab.release();
    std::fprintf(stderr, "tvx pack: noisy-slab build failed; using on-the-fly projection\n");
    return false;
  }
  slab.valid = true;
  return true;
}

}  // namespace tvx::pack
