#pragma once
// Where the CPU device's operations consult fault injection (faults.h).

#include <cstdint>

#include "sim/runtime/faults.h"
#include "sim/runtime/settings.h"

namespace tvx::sim {

// Counts a call of `op`; returns the armed error when this is the call chosen to fail, else 0.
int injected_error(tvx_sim_op op);

// Counts a copy; when it is the one chosen to be corrupted, the destination byte to spoil and
// the bits to flip (mask 0: none).
struct CopyCorruption {
  std::uint64_t offset = 0;
  std::uint8_t mask = 0;
};
CopyCorruption copy_corruption();

bool entry_points_withheld();
bool binding_refused();

// The schedule order and checks in force: the settings unless fault injection overrides them.
Schedule schedule_in_force();
bool race_check_on();
bool init_check_on();
bool stream_order_check_on();
// The __syncthreads each thread skips (0: none).
unsigned skipped_barrier();
// How long each launch waits at its call, in microseconds.
unsigned launch_delay();

}  // namespace tvx::sim
