#include "pack/runtime/sticky_fault.h"

namespace tvx::gpu {

bool poisons_process(Error error) {
  switch (error) {
    case error_illegal_address:
    case error_assert:
    case error_illegal_instruction:
    case error_misaligned_address:
    case error_invalid_pc:
    case error_launch_failure:
      return true;
    default:
      return false;
  }
}

Error sticky_fault() {
  const Error first = get_last_error();
  if (first == success || !poisons_process(first)) return success;
  return get_last_error() == first ? first : success;
}

}  // namespace tvx::gpu
