#include "pack/entry/last_error.h"
#include "pack/runtime/sticky_fault.h"

namespace tvx::pack {

void name_sticky_fault(const char* context) noexcept {
  if (const gpu::Error fault = gpu::sticky_fault()) {
    set_last_error("%s: runtime error %d: %s", context, fault, gpu::get_error_string(fault));
  }
}

}  // namespace tvx::pack
