#include "pack/session/device_estimate.h"

#include <algorithm>

namespace tvx::pack {
namespace {

std::uint64_t chunks(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0); }

}  // namespace

std::uint64_t buffer_set_need(const tvx_session_config& c) {
  const std::uint64_t m = c.m, n = c.n, k = c.k, h = c.tile_rows, w = c.tile_cols;
  const std::uint64_t chunks_a = chunks(m * k), chunks_b = chunks(n * k);
  return (m + 3 * n + 2 * h + 8) * k +
         4 * (w * h + 8 * (std::max(chunks_a, chunks_b) + chunks_a + chunks_b)) + 1292 +
         (h + n) * c.noise_rank;
}

std::uint32_t max_jobs(std::uint64_t total, std::uint64_t need) {
  const std::uint64_t reserve = std::max<std::uint64_t>(total / 10, std::uint64_t(256) << 20);
  const std::uint64_t usable = total > reserve ? total - reserve : 0;
  // The 64-bit estimate can wrap to 0 for absurd configurations; nothing then bounds the count.
  const std::uint64_t jobs = need == 0 ? UINT64_MAX : usable / need;
  return std::uint32_t(std::min<std::uint64_t>(jobs, UINT32_MAX));
}

}  // namespace tvx::pack
