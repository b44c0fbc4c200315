#pragma once
// Operands of the device layer's inline PTX (nvcc only).

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

namespace tvx::dev {

// The 32-bit .shared address of a generic pointer into shared memory.
TVX_DEVICE std::uint32_t shared_address(const void* p) {
  return static_cast<std::uint32_t>(__cvta_generic_to_shared(p));
}

}  // namespace tvx::dev
