#pragma once
// The dynamic shared memory the launch gave the running block, in bytes: a kernel that can use
// more than its minimum lays out what it got.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include "sim/executor/shared_memory.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

inline std::uint32_t dynamic_shared_bytes() {
  return static_cast<std::uint32_t>(::tvx::sim::dynamic_shared_size());
}

#else

TVX_DEVICE std::uint32_t dynamic_shared_bytes() {
  std::uint32_t bytes;
  asm("mov.u32 %0, %%dynamic_smem_size;" : "=r"(bytes));
  return bytes;
}

#endif

}  // namespace tvx::dev
