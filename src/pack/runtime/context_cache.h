#pragma once
// What launchers read of a device before every launch, kept per device context. A device
// reset (by the pack or by its host) ends the context and its function attributes; the next
// launch sees a new context id and reads everything again.

#include <cstddef>

#include "pack/runtime/gpu_runtime.h"

namespace tvx::gpu {

// The properties of `device`, the current device: read once per context of the device (on
// every call where the context id cannot be read).
Error context_properties(int device, DeviceProperties* properties);

// The most dynamic shared memory a launch of `kernel` on `device` (the current device) may ask
// for: `optin` less the kernel's static shared memory. The kernel's dynamic shared-memory
// attribute is one value per kernel and device for the whole process, so setting it to each
// launch's own size would let another thread lower it between that set and the launch. It is
// raised to this limit once per kernel and context instead, under a lock, and never lowered.
Error raise_dynamic_shared_limit(const void* kernel, int device, std::size_t optin,
                                 std::size_t* limit);

}  // namespace tvx::gpu
