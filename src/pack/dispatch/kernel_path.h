#pragma once
// The tensor-core mode of the environment, which decides with the shape and the slab which tile
// kernel a launch takes (tile_launch_chain.h).

#include "tvx/pack.h"

namespace tvx::pack {

enum class TensorCoreMode { no_tensor_cores = 1, tensor_cores = 2 };

// Read from TVX_TC_MODE at every call: "dp4a" turns tensor cores off; any other value, or
// none, allows them.
TensorCoreMode tensor_core_mode();

}  // namespace tvx::pack
