#include "pack/dispatch/gemm_path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/little_endian.h"
#include "pack/entry/last_error.h"
#include "pack/kernels/tc_gemm.h"

namespace tvx::pack {
namespace {

constexpr std::uint32_t tiles_per_block = 256;

std::array<std::uint8_t, 32> target_bytes(const std::uint32_t (&words)[8]) {
  std::array<std::uint8_t, 32> bytes;
  for (int i = 0; i < 8; ++i) store_le(bytes.data() + 4 * i, words[i]);
  return bytes;
}

}  // namespace

bool gemm_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("TVX_GEMM");
    return value == nullptr || value[0] != '0';
  }();
  return enabled;
}

bool gemm_shaped(const Session& session) {
  const tvx_session_config& c = session.config;
  std::vector<std::uint32_t> columns;
  for (std::uint32_t i = 0; i < 32; ++i) {
    columns.push_back(8 * i);
    columns.push_back(8 * i + 1);
  }
  return c.m != 0 && c.m % 128 == 0 && c.n != 0 && c.n % 256 == 0 && c.k % 16 == 0 &&
         c.noise_rank != 0 && c.noise_rank % 128 == 0 && c.noise_rank <= c.k &&
         session.rows.offsets == std::vector<std::uint32_t>{0, 8} &&
         session.columns.offsets == columns;
}

bool gemm_path_allowed(const Session& session) {
  return session.matrices_set && session.slab.valid && gemm_allowed(session);
}

bool takes_gemm_path(const Session& session, const tvx_job_desc& job) {
  return gemm_path_allowed(session) && job.first % tiles_per_block == 0 &&
         job.count % tiles_per_block == 0;
}

std::uint64_t gemm_blocks(const tvx_session_config& config) {
  return std::uint64_t(config.m / 128) * (config.n / 256);
}

tvx_status launch_gemm_blocks(const Session& session, BufferSet& set, std::uint64_t first,
                              std::uint64_t count, std::uint32_t job_tag, bool triggers,
                              std::uint8_t* jackpot_values) {
  const tvx_session_config& c = session.config;
  const std::uint64_t blocks = gemm_blocks(c);
  if (blocks == 0) return TVX_E_STATE;
  const std::array<std::uint8_t, 32> target = target_bytes(c.target);
  std::uint64_t block = first % blocks, done = 0;
  while (done < count) {
    const std::uint64_t span = std::min(blocks - block, count - done);
    std::uint8_t* const values = jackpot_values == nullptr
                                     ? nullptr
                                     : jackpot_values + done * tc_gemm::tcg_jackpot_bytes_per_block;
    if (tc_gemm::launch_tcg(int(session.device), set.stream, session.slab.a.as<std::int8_t>(),
                            session.slab.bt.as<std::int8_t>(), c.m, c.n, c.k, c.noise_rank,
                            session.a_noise_key.data(), target.data(), block, span, job_tag,
                            c.config_id, values,
                            triggers ? static_cast<tvx_trigger*>(set.triggers.device()) : nullptr,
                            triggers ? set.trigger_count.as<std::uint32_t>() : nullptr,
                            trigger_capacity) != tc_gemm::tcg_ok) {
      set_last_error("gemm: %s", tc_gemm::error_text());
      return TVX_E_GPU;
    }
    done += span;
    block = 0;
  }
  return TVX_OK;
}

tvx_status run_gemm(const Session& session, const tvx_job_desc& job, BufferSet& set) {
  return launch_gemm_blocks(session, set, job.first / tiles_per_block, job.count / tiles_per_block,
                            job.job_tag, true, nullptr);
}

}  // namespace tvx::pack
