#pragma once
// A fault raised by device code running on the CPU device (an out-of-range or misaligned
// access, a broken barrier, a trap). Thrown out of a launch's body, it ends the kernel and
// leaves the error on the device, sticky, as a faulting kernel does on a GPU: every later
// synchronising call on that device answers the error number.

#include <stdexcept>
#include <string>

#include "sim/runtime/errors.h"

namespace tvx::sim {

class DeviceFault : public std::runtime_error {
 public:
  // `error` is one of the device-fault numbers of errors.h (error_illegal_address,
  // error_misaligned_address, error_launch_failure, ...); `text` says what went wrong, for
  // diagnostics (the runtime's error string stays the fixed text of the number).
  DeviceFault(int error, const std::string& text) : std::runtime_error(text), error_(error) {}

  int error() const noexcept { return error_; }

 private:
  int error_;
};

}  // namespace tvx::sim
