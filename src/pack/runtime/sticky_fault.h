#pragma once
// Device faults that poison the process. The CUDA Runtime API documents errors 700 (illegal
// address), 710 (device-side assert), 715 (illegal instruction), 716 (misaligned address), 718
// (invalid program counter) and 719 (launch failure) as leaving "the process in an inconsistent
// state and any further CUDA work will return the same error. To continue using CUDA, the
// process must be terminated and relaunched." A device reset does not lift them.

#include "pack/runtime/gpu_runtime.h"

namespace tvx::gpu {

bool poisons_process(Error error);

// The fault the calling thread's runtime carries for good, 0 when none. A sticky error is
// answered again after the last error was read, where a failed call's own error is cleared
// by that read; so this reads (and clears) the thread's last error.
Error sticky_fault();

}  // namespace tvx::gpu
