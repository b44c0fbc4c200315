#pragma once
// Alignment inside shared memory. What bulk copies and swizzle patterns require is alignment of
// the shared address, and dynamic shared memory is only promised 16 bytes of it, so kernels
// that need more align their carve-up with align_shared (and ask for the slack).

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include "sim/executor/shared_memory.h"
#else
#include "pack/kernels/device/ptx_operands.h"
#endif

namespace tvx::dev {

// The first address at or after `p` (in shared memory) whose shared address is a multiple of
// `alignment`, a power of two; at most alignment - 16 bytes past a dynamic shared base.
TVX_DEVICE unsigned char* align_shared(unsigned char* p, std::uint32_t alignment) {
#if defined(TVX_SIM)
  const auto address = static_cast<std::uint32_t>(::tvx::sim::shared_window_offset(p));
#else
  const std::uint32_t address = shared_address(p);
#endif
  return p + ((alignment - address % alignment) % alignment);
}

}  // namespace tvx::dev
