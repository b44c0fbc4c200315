/*
 * Allocates A and B^T at their full sizes, widening to size_t before multiplying, then hands both
 * to the generator to fill from the configuration id and work index.
 */
#include "builder/generated_input.h"

#include "core/generated_matrices.h"

namespace tvx::builder {

GeneratedMatrices generated_matrices(uint32_t config_id, uint32_t work_index, uint32_t m,
                                     uint32_t n, uint32_t k) {
  GeneratedMatrices out{.a = std::vector<int8_t>(std::size_t(m) * k),
                        .bt = std::vector<int8_t>(std::size_t(n) * k)};
  generate_matrices(config_id, work_index, out.a, out.bt);
  return out;
}

}  // namespace tvx::builder
