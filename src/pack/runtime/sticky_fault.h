#pragma once
// Device faults that stay. The CUDA Runtime API documents errors such as 700 (illegal address),
// 716 (misaligned address) and 719 (launch failure) as leaving "the process in an inconsistent
// state and any further CUDA work will return the same error. To continue using CUDA, the
// process must be terminated and relaunched"; reading the last error does not clear them, where
// it clears a failed call's own error.

#include "pack/runtime/gpu_runtime.h"

namespace tvx::gpu {

// The fault the calling thread's runtime answers for good, 0 when none: an error that reading
// the last error twice gives twice. It reads (and so clears) the thread's last error.
Error sticky_fault();

}  // namespace tvx::gpu
