#pragma once
// __syncthreads(): every thread of the block waits there until all have arrived. Under nvcc it
// is CUDA's own. On the CPU device the call site is recorded, so threads at different barriers
// and barriers that an exited thread can no longer reach end the kernel with a DeviceFault
// instead of hanging.

#if defined(TVX_SIM)
#include "sim/executor/block.h"

inline void __syncthreads(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ::tvx::sim::Block::current().sync_threads(file, line);
}
#endif
