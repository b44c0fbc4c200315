/*
 * Decides, without keeping state, whether a launch may use tensor cores, from the environment and
 * the tile shape.
 */
#include "pack/host/kernel_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tvx::pack {

TensorCoreMode tensor_core_mode() {
  const char* mode = std::getenv("TVX_TC_MODE");
  return mode != nullptr && std::strcmp(mode, "dp4a") == 0 ? TensorCoreMode::no_tensor_cores
                                                           : TensorCoreMode::tensor_cores;
}

bool tensor_core_shape(const tvx_session_config& c) {
  const std::uint64_t h = c.tile_rows, w = c.tile_cols;
  // A 1 x 136 tile has only 136 accumulators but needs 17 blocks, so it fails.
  return h != 0 && w != 0 && c.noise_rank % 32 == 0 && ((h + 15) / 16) * ((w + 7) / 8) <= 16 &&
         h * w <= 256;
}

}  // namespace tvx::pack
