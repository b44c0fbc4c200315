/*
 * Builds a job's input on the host: the matrix pair of a configuration id and work index, and a
 * routing table drawn from a seed. The routing is checked first, then each token is added to the
 * lists of the experts it draws, and finally the lists are joined in expert order.
 */
#include "host/generated_input.h"

#include <fmt/format.h>

#include <cstdint>
#include <numeric>
#include <utility>

#include "core/generated_matrices.h"

namespace tvx::host {

GeneratedMatrices generated_matrices(uint32_t config_id, uint32_t work_index, uint32_t m,
                                     uint32_t bt_rows, uint32_t k) {
  GeneratedMatrices out{.a = std::vector<int8_t>(std::size_t(m) * k),
                        .bt = std::vector<int8_t>(std::size_t(bt_rows) * k)};
  generate_matrices(config_id, work_index, out.a, out.bt);
  return out;
}

Result<GeneratedRouting> generated_routing(uint32_t seed, uint32_t m, uint16_t e, uint16_t top_k) {
  if (top_k == 0 || top_k > e) {
    return Error(fmt::format("cannot route each token to top_k = {} of e = {} experts", top_k, e));
  }
  if (uint64_t(m) * top_k > UINT32_MAX) {
    return Error(fmt::format("m*top_k = {}*{} routing entries do not fit in u32", m, top_k));
  }
  std::vector<std::vector<uint32_t>> tokens_of(e);
  std::vector<uint16_t> experts(e);
  for (uint32_t token = 0; token < m; ++token) {
    // The first top_k places of a partial shuffle of the experts.
    std::iota(experts.begin(), experts.end(), uint16_t(0));
    uint64_t state = splitmix64_finalize(uint64_t(seed) << 32 | token);
    for (uint16_t j = 0; j < top_k; ++j) {
      state = splitmix64_finalize(state + 0x9E3779B97F4A7C15ull);
      // Swaps in one of the places j to e - 1, so no expert is drawn twice: with e = 4, j = 1 and
      // state 8, 8 % 3 = 2 swaps places 1 and 3.
      std::swap(experts[j], experts[j + state % (e - j)]);
      tokens_of[experts[j]].push_back(token);
    }
  }
  GeneratedRouting out;
  out.table.reserve(std::size_t(m) * top_k);
  for (const std::vector<uint32_t>& tokens : tokens_of) {
    out.table.insert(out.table.end(), tokens.begin(), tokens.end());
    // An expert that drew no token repeats the end before it, which makes its segment empty.
    out.end_offsets.push_back(uint32_t(out.table.size()));
  }
  return out;
}

}  // namespace tvx::host
