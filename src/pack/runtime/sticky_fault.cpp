/*
 * Compares two reads: 700 then 700 gives 700, 1 then 0 gives 0.
 */
#include "pack/runtime/sticky_fault.h"

namespace tvx::gpu {

Error sticky_fault() {
  const Error first = get_last_error();
  if (first == success) return success;
  return get_last_error() == first ? first : success;
}

}  // namespace tvx::gpu
