/*
 * Builds a job together with the generated matrices it views, and a pattern of consecutive
 * offsets.
 */
#include "host/generated_job.h"

#include <numeric>
#include <vector>

#include "core/pattern.h"

namespace tvx::host {

GeneratedJob generated_job(const BlockHeaderParams& header, const MiningConfig& config,
                           uint32_t m, uint32_t n, uint32_t bt_rows, uint32_t config_id,
                           uint32_t work_index) {
  GeneratedJob g;
  g.matrices = generated_matrices(config_id, work_index, m, bt_rows, config.k);
  // The spans are taken once the vectors sit in g; moving g hands over their heap buffers, so the
  // views stay valid, while a copy would still view the old object.
  g.job = {.header = header, .config = config, .m = m, .n = n, .a = g.matrices.a,
           .bt = g.matrices.bt, .moe = std::nullopt};
  return g;
}

PeriodicPattern contiguous_pattern(uint32_t count) {
  std::vector<uint32_t> indices(count);
  std::iota(indices.begin(), indices.end(), 0u);
  return *decompose(indices);
}

}  // namespace tvx::host
