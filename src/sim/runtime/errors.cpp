/*
 * Answers two questions about an error number from fixed tables in code: whether it poisons the
 * process, and what its text is. There is no state, so both functions can be called from any
 * thread.
 */
#include "sim/runtime/errors.h"

namespace tvx::sim {

// The numbers are listed one by one because they form no range: 701, too many resources for a
// launch, lies between 700 and 710 but does not poison.
bool poisons_process(int error) noexcept {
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

// A number added to errors.h needs a case here too, or it reads as unrecognized.
const char* error_string(int error) noexcept {
  switch (error) {
    case error_success: return "no error";
    case error_invalid_value: return "invalid argument";
    case error_memory_allocation: return "out of memory";
    case error_initialization: return "initialization error";
    case error_invalid_configuration: return "invalid configuration argument";
    case error_invalid_symbol: return "invalid device symbol";
    case error_invalid_memcpy_direction: return "invalid copy direction for memcpy";
    case error_invalid_device_function: return "invalid device function";
    case error_no_device: return "no CUDA-capable device is detected";
    case error_invalid_device: return "invalid device ordinal";
    case error_no_kernel_image: return "no kernel image is available for execution on the device";
    case error_invalid_resource_handle: return "invalid resource handle";
    case error_not_ready: return "device not ready";
    case error_illegal_address: return "an illegal memory access was encountered";
    case error_launch_out_of_resources: return "too many resources requested for launch";
    case error_assert: return "device-side assert triggered";
    case error_illegal_instruction: return "an illegal instruction was encountered";
    case error_misaligned_address: return "misaligned address";
    case error_invalid_pc: return "invalid program counter";
    case error_launch_failure: return "unspecified launch failure";
    case error_not_supported: return "operation not supported";
    // 999 is a known number with its own text; one without a case, such as 5, gets the default
    // below.
    case error_unknown: return "unknown error";
    default: return "unrecognized error code";
  }
}

}  // namespace tvx::sim
