#pragma once
// Bit scans on 32-bit words: the index of the lowest set bit (__ffs - 1 under nvcc).

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include <bit>
#endif

namespace tvx::dev {

// The index of the lowest set bit of `word`, 32 when none is set.
TVX_DEVICE std::uint32_t lowest_set_bit(std::uint32_t word) {
#if defined(TVX_SIM)
  return static_cast<std::uint32_t>(std::countr_zero(word));
#else
  return word == 0 ? 32u : static_cast<std::uint32_t>(__ffs(static_cast<int>(word)) - 1);
#endif
}

}  // namespace tvx::dev
