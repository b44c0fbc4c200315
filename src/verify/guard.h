#pragma once
// The one place where internal faults stop: whatever a verification throws becomes status 2
// with a "panic: " message, and nothing escapes to the host.

#include <cstdint>
#include <exception>
#include <string>

#include "tvx/proof_verify.h"
#include "verify/message.h"

namespace tvx {

struct Outcome {
  uint32_t status = VERIFY_ACCEPTED;
  std::string message;
};

// Runs body (returning an Outcome) and delivers its message, or the panic message of what it
// threw. The panic path allocates nothing, so it also serves an exhausted allocator.
template <class Body>
uint32_t guarded(Body&& body, char* message) noexcept {
  try {
    const Outcome outcome = body();
    deliver_message(outcome.message, message);
    return outcome.status;
  } catch (const std::exception& e) {  // InternalFault, std::bad_alloc, ...
    deliver_message("panic: ", e.what(), message);
  } catch (...) {
    deliver_message("panic: unknown panic payload", message);
  }
  return VERIFY_ERROR;
}

}  // namespace tvx
