#pragma once
// Grid and block extents of a kernel launch on the CPU device.

namespace tvx::sim {

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

}  // namespace tvx::sim
