#pragma once
// The indices of the running device thread, spelled as kernel code spells them. The executor
// sets them on the host thread that runs a block: the block's indices and extents once per
// block, threadIdx at every switch to another of the block's fibers, so each device thread
// always reads its own.

#include "sim/executor/dim3.h"

namespace tvx::sim {

struct Index3 {
  unsigned x = 0, y = 0, z = 0;
};

extern thread_local constinit Index3 threadIdx;
extern thread_local constinit Index3 blockIdx;
extern thread_local constinit Dim3 blockDim;
extern thread_local constinit Dim3 gridDim;

}  // namespace tvx::sim
