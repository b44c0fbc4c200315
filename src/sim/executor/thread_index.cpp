/*
 * Gives each host thread its own constant-initialised indices and extents.
 */
#include "sim/executor/thread_index.h"

namespace tvx::sim {

thread_local constinit Index3 threadIdx;
thread_local constinit Index3 blockIdx;
thread_local constinit Dim3 blockDim;
thread_local constinit Dim3 gridDim;

}  // namespace tvx::sim
