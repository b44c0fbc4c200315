#pragma once
// What decides the tile kernel of a launch besides the slab: the tensor-core mode of the
// environment and whether the configuration's tiles fit the tensor-core kernel.

#include "tvx/pack.h"

namespace tvx::pack {

enum class TensorCoreMode { no_tensor_cores = 1, tensor_cores = 2 };

// Read from TVX_TC_MODE at every call: "dp4a" turns tensor cores off; any other value, or
// none, allows them.
TensorCoreMode tensor_core_mode();

// Nonzero tile sides, a rank that is a multiple of 32, at most 16 blocks of 16 x 8 in the
// tile padded to them and at most 256 accumulators.
bool tensor_core_shape(const tvx_session_config& config);

}  // namespace tvx::pack
