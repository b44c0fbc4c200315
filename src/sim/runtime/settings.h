#pragma once
// Settings of the CPU device, read once from the environment at first use:
//   TVX_SIM_DEVICE_COUNT  number of devices, 0..64            (default 1)
//   TVX_SIM_CC            compute capability "major.minor"    (default "12.0")
//   TVX_SIM_SM_COUNT      multiprocessors per device, 1..1024  (default 48, the smallest
//                         part of the 12.0 generation, which keeps launch grids small on a CPU)
//   TVX_SIM_TOTAL_MEMORY  device memory in bytes, 1 MiB..1 TiB (default 8 GiB)
//   TVX_SIM_SCHEDULE      forward | reverse | random:SEED        (default forward): the order
//                         in which a block's threads run between switch points, and blocks run
//   TVX_SIM_RACE_CHECK    1 | 0  the shared-memory race check    (default 1; 0 for benchmarks)
//   TVX_SIM_INIT_CHECK    1 | 0  reads of device memory nothing wrote since its allocation
//                                                                (default 1)
//   TVX_SIM_ORDER_CHECK   1 | 0  device work that no stream order, event or host
//                                synchronisation orders after what it depends on (default 1)
// A value that does not parse or is out of range makes every runtime operation answer
// error_initialization, so a mistyped setting never passes unnoticed.

#include <cstdint>

namespace tvx::sim {

inline constexpr int max_devices = 64;

struct Schedule {
  enum Order { forward, reverse, random };
  Order order = forward;
  std::uint64_t seed = 0;
};

// Parses forward, reverse or random:SEED (SEED a decimal u64); false for anything else.
bool parse_schedule(const char* text, Schedule& out);

struct Settings {
  bool valid = true;
  int device_count = 1;
  int cc_major = 12;
  int cc_minor = 0;
  int multiprocessor_count = 48;
  std::uint64_t total_memory = std::uint64_t{8} << 30;
  Schedule schedule;
  bool race_check = true;
  bool init_check = true;
  bool order_check = true;
};

const Settings& settings();

}  // namespace tvx::sim
