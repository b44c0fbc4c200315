#include "pack/dispatch/kernel_path.h"

#include <cstdlib>
#include <cstring>

namespace tvx::pack {

TensorCoreMode tensor_core_mode() {
  const char* mode = std::getenv("TVX_TC_MODE");
  return mode != nullptr && std::strcmp(mode, "dp4a") == 0 ? TensorCoreMode::no_tensor_cores
                                                           : TensorCoreMode::tensor_cores;
}

}  // namespace tvx::pack
