/*
 * Turns the requested device numbers, or all that the pack counts when there are none, into a
 * checked list; the first failed check ends it with an error.
 */
#include "mining_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace tvx::tool {

Result<std::vector<uint32_t>> mining_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested) {
  const uint32_t count = TVX_TRY(pack.device_count());
  std::vector<uint32_t> devices = std::move(requested);
  if (devices.empty()) {
    devices.resize(count);
    std::iota(devices.begin(), devices.end(), 0u);
  }
  if (devices.empty()) return Error("the pack sees no device");
  for (const uint32_t d : devices) {
    if (d >= count) return Error(fmt::format("--device {}: the pack sees {} devices", d, count));
  }
  // Searched by value because the request may come in any order; a list without device 0 skips the
  // check.
  if (std::find(devices.begin(), devices.end(), 0u) != devices.end()) {
    TVX_TRY(pack.check_device_zero());
  }
  return devices;
}

}  // namespace tvx::tool
