#pragma once
// 16-byte vector loads and stores (ld/st .v4.u32) through a generic address, which must be
// 16-byte aligned: on a GPU a misaligned one faults, and so it does on the CPU device.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

#if defined(TVX_SIM)
#include <cstring>

#include "sim/executor/access_checks.h"
#endif

namespace tvx::dev {

struct alignas(16) U32x4 {
  std::uint32_t x, y, z, w;
};

#if defined(TVX_SIM)

inline U32x4 load_u32x4(const void* address) {
  ::tvx::sim::require_aligned(address, 16, "ld.v4.u32");
  U32x4 value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

inline void store_u32x4(void* address, U32x4 value) {
  ::tvx::sim::require_aligned(address, 16, "st.v4.u32");
  std::memcpy(address, &value, sizeof value);
}

#else

TVX_DEVICE U32x4 load_u32x4(const void* address) {
  const uint4 v = *static_cast<const uint4*>(address);
  return U32x4{v.x, v.y, v.z, v.w};
}

TVX_DEVICE void store_u32x4(void* address, U32x4 value) {
  *static_cast<uint4*>(address) = make_uint4(value.x, value.y, value.z, value.w);
}

#endif

}  // namespace tvx::dev
