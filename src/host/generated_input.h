#pragma once
// Generated job input: the matrix pair the pack mines for a configuration id and a work index,
// A first, then B^T (the generator's second stream, its rows of k bytes), and for
// mixture-of-experts work a routing table made from a seed.

#include <cstdint>
#include <vector>

#include "core/error.h"

namespace tvx::host {

struct GeneratedMatrices {
  std::vector<int8_t> a;   // m * k bytes
  std::vector<int8_t> bt;  // bt_rows * k bytes
};

GeneratedMatrices generated_matrices(uint32_t config_id, uint32_t work_index, uint32_t m,
                                     uint32_t bt_rows, uint32_t k);

struct GeneratedRouting {
  std::vector<uint32_t> table;        // m * top_k tokens grouped by expert, ascending in each
  std::vector<uint32_t> end_offsets;  // per expert: the end of its segment
};

// Every token goes to top_k distinct experts, drawn from a SplitMix64 stream of the seed and
// the token. Errors unless 0 < top_k <= e and m * top_k fits in u32.
Result<GeneratedRouting> generated_routing(uint32_t seed, uint32_t m, uint16_t e, uint16_t top_k);

}  // namespace tvx::host
