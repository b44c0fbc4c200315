#pragma once
// Settings of the CPU device, read once from the environment at first use:
//   TVX_SIM_DEVICE_COUNT  number of devices, 0..64            (default 1)
//   TVX_SIM_CC            compute capability "major.minor"    (default "12.0")
//   TVX_SIM_SM_COUNT      multiprocessors per device, 1..1024  (default 48, the smallest
//                         part of the 12.0 generation, which keeps launch grids small on a CPU)
//   TVX_SIM_TOTAL_MEMORY  device memory in bytes, 1 MiB..1 TiB (default 8 GiB)
// A value that does not parse or is out of range makes every runtime operation answer
// error_initialization, so a mistyped setting never passes unnoticed.

#include <cstdint>

namespace tvx::sim {

inline constexpr int max_devices = 64;

struct Settings {
  bool valid = true;
  int device_count = 1;
  int cc_major = 12;
  int cc_minor = 0;
  int multiprocessor_count = 48;
  std::uint64_t total_memory = std::uint64_t{8} << 30;
};

const Settings& settings();

}  // namespace tvx::sim
