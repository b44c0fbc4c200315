#pragma once
// The executor of the CPU device: runs every block of a kernel grid. Blocks run in parallel on
// the launching thread and the block workers; each block's threads are fibers of one host
// thread (block.h), so results do not depend on how many host threads take part.

#include <cstddef>
#include <functional>

#include "sim/executor/dim3.h"

namespace tvx::sim {

// Runs a grid of `grid` blocks of `block` threads with `dynamic_shared` bytes of dynamic shared
// memory each; every device thread calls `thread_body`. Returns when every block has finished.
// A block that faults stops the grid (blocks after it not yet started are skipped) and its
// DeviceFault is thrown, that of the first in the schedule's block order (settings.h) if several
// fault. Extents the hardware would not
// launch are a DeviceFault too (error_invalid_configuration / error_invalid_value).
// `kernel` (may be null) identifies the kernel: its blocks may declare as much static shared
// memory as it registered with the runtime's kernel attributes (48 KiB without a kernel), and a
// block that declares more faults.
void execute_grid(const void* kernel, Dim3 grid, Dim3 block, std::size_t dynamic_shared,
                  const std::function<void()>& thread_body);

}  // namespace tvx::sim
