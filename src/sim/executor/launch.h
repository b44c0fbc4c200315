#pragma once
// Kernel launches on the CPU device.

#include <cstddef>
#include <functional>

#include "sim/executor/dim3.h"

namespace tvx::sim {

// Launches `kernel` (its address is its identity: it keys the kernel's attributes) with the
// given extents and dynamic shared memory on `stream` (null: the device's default stream).
// The launch is checked as the runtime checks it:
//   - error_invalid_device_function for a null kernel;
//   - error_invalid_configuration for an extent of 0, more than 1024 threads per block, a
//     block wider than 1024 x 1024 x 64 or a grid wider than (2^31 - 1) x 65535 x 65535;
//   - error_invalid_value when `dynamic_shared` exceeds the kernel's limit on the stream's
//     device: 48 KiB less its static shared memory, unless a function attribute raised it;
//   - error_no_kernel_image on a device whose compute capability is not 12.0, the only one
//     the CPU device's kernels are built for;
//   - error_invalid_resource_handle for a stream that does not exist;
//   - the device's sticky fault, if a kernel faulted on it before;
//   - an injected launch failure (faults.h).
// A refused launch records its error for get_last_error and queues nothing. Otherwise `run`
// (which executes every block) is queued on the stream and 0 returned at once; if `run`
// throws a DeviceFault (any other exception counts as error_launch_failure) its error becomes
// the device's sticky fault.
int launch(const void* kernel, Dim3 grid, Dim3 block, std::size_t dynamic_shared, void* stream,
           std::function<void()> run);

}  // namespace tvx::sim
