#pragma once
// Where the CPU device's operations consult fault injection (faults.h).

#include "sim/runtime/faults.h"

namespace tvx::sim {

// Counts a call of `op`; returns the armed error when this is the call chosen to fail, else 0.
int injected_error(tvx_sim_op op);

bool entry_points_withheld();
bool binding_refused();

}  // namespace tvx::sim
