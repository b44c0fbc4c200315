#pragma once
// atomicAdd and atomicXor on unsigned 32-bit words, in global or shared memory: relaxed,
// returning the old value. Under nvcc they are CUDA's own. On the CPU device they are real
// atomics (blocks run on several host threads); a null or misaligned address is a DeviceFault.
// Other operand types are not provided, so kernels cannot silently get another overload.

#if defined(TVX_SIM)
#include <atomic>

#include "sim/executor/access_checks.h"

inline unsigned atomicAdd(unsigned* address, unsigned value) {
  ::tvx::sim::require_aligned(address, alignof(unsigned), "atom.add.u32");
  return std::atomic_ref<unsigned>(*address).fetch_add(value, std::memory_order_relaxed);
}

inline unsigned atomicXor(unsigned* address, unsigned value) {
  ::tvx::sim::require_aligned(address, alignof(unsigned), "atom.xor.b32");
  return std::atomic_ref<unsigned>(*address).fetch_xor(value, std::memory_order_relaxed);
}
#endif
