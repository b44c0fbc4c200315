#pragma once
// What the mining host does when a device fails. A transient failure (an allocation, a refused
// launch, a device short of memory) is retried on a new session after a growing pause, a few
// times. A fault the runtime keeps for the rest of the process (an illegal address inside a
// kernel, and its kind) leaves every device of the process unusable: the run stops, so that a
// supervisor starts the miner again. Anything else ends the device.

#include <chrono>
#include <string>
#include <string_view>

#include "tvx/pack.h"

namespace tvx::host {

enum class FailureKind { kTransient, kSticky, kPermanent };

struct DeviceFailure {
  FailureKind kind = FailureKind::kPermanent;
  std::string message;
};

// True when the pack's last-error text holds the runtime's text of one of the errors that stay
// until the process ends (700, 710 and 714 to 719).
bool names_sticky_fault(std::string_view last_error);

// A failed pack call by its status and the pack's last-error text.
FailureKind failure_kind(tvx_status status, std::string_view last_error);

// The restarts a device gets after transient failures, and the pause before restart n (1, 2,
// ...): restart_pause * 2^(n - 1).
inline constexpr int kMaxRestarts = 3;
std::chrono::milliseconds restart_pause(std::chrono::milliseconds first, int restart);

}  // namespace tvx::host
