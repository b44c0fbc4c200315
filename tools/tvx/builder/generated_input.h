#pragma once
// Generated matrices as job input: the pair the pack mines for a configuration id and a work
// index, A first, then B^T (the generator's second stream, n rows of k bytes).

#include <cstdint>
#include <vector>

namespace tvx::builder {

struct GeneratedMatrices {
  std::vector<int8_t> a;   // m * k bytes
  std::vector<int8_t> bt;  // n * k bytes
};

GeneratedMatrices generated_matrices(uint32_t config_id, uint32_t work_index, uint32_t m,
                                     uint32_t n, uint32_t k);

}  // namespace tvx::builder
