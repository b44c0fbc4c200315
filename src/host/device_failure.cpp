/*
 * Sorts a failed pack call into transient, sticky or permanent, by the runtime's error text first
 * and the status code second, and doubles the pause from one restart to the next.
 */
#include "host/device_failure.h"

#include <array>

namespace tvx::host {

namespace {

// The runtime's texts of the errors a faulting kernel leaves behind.
constexpr std::array<std::string_view, 8> kStickyTexts = {
    "an illegal memory access was encountered",  // 700
    "device-side assert triggered",              // 710
    "hardware stack error",                      // 714
    "an illegal instruction was encountered",    // 715
    "misaligned address",                        // 716
    "operation not supported on global/shared address space",  // 717
    "invalid program counter",                   // 718
    "unspecified launch failure",                // 719
};

}  // namespace

bool names_sticky_fault(std::string_view last_error) {
  for (const std::string_view text : kStickyTexts) {
    if (last_error.find(text) != std::string_view::npos) return true;
  }
  return false;
}

FailureKind failure_kind(tvx_status status, std::string_view last_error) {
  // The text is checked before the status, so a sticky fault reported under TVX_E_GPU is not taken
  // for transient and retried in a process that cannot recover.
  if (names_sticky_fault(last_error)) return FailureKind::kSticky;
  switch (status) {
    case TVX_E_NOMEM:
    case TVX_E_GPU:
    case TVX_E_SPACE: return FailureKind::kTransient;
    default: return FailureKind::kPermanent;
  }
}

std::chrono::milliseconds restart_pause(std::chrono::milliseconds first, int restart) {
  // restart counts from 1, since 0 would shift by a negative amount; with first = 500 ms, restarts
  // 1, 2 and 3 wait 500, 1000 and 2000 ms.
  return first * (1 << (restart - 1));
}

}  // namespace tvx::host
