#include "pack/host/gemm_path.h"

#include <cstdlib>
#include <vector>

namespace tvx::pack {

bool gemm_enabled() {
  // The static keeps the first answer for the whole process, so changing the variable later has no
  // effect.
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
  // Zero passes a modulo test, so m, n and noise_rank are tested against it separately.
  return c.m != 0 && c.m % 128 == 0 && c.n != 0 && c.n % 256 == 0 && c.k % 16 == 0 &&
         c.noise_rank != 0 && c.noise_rank % 128 == 0 && c.noise_rank <= c.k &&
         session.rows.offsets == std::vector<std::uint32_t>{0, 8} &&
         session.columns.offsets == columns;
}

}  // namespace tvx::pack
