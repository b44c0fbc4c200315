#pragma once
// The last error of each host thread, as the runtime keeps it: every failing operation leaves
// its error number there, whether it is a refused launch or a failed allocation.

namespace tvx::sim {

// Returns the calling thread's last error and clears it to 0. A sticky device fault on the
// thread's current device is returned instead and stays: reading does not clear it (a device
// reset removes one that does not poison the process, tvx_sim_reset() any).
int get_last_error();

// Leaves a nonzero `error` as the calling thread's last error; returns `error`. Every public
// operation of the CPU device returns through it.
int report(int error);

// Clears the calling thread's last error.
void clear_last_error();

}  // namespace tvx::sim
