#include "mining_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace tvx::tool {

Result<std::vector<uint32_t>> listed_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested) {
  std::set<uint32_t> seen;
  for (const uint32_t d : requested) {
    if (!seen.insert(d).second) return Error(fmt::format("--device {} is named twice", d));
  }
  const Result<uint32_t> count = pack.device_count();
  if (!count || *count == 0) {
    return Error(count ? std::string("no CUDA device found")
                       : fmt::format("no CUDA device found ({})", count.error().message()));
  }
  std::vector<uint32_t> devices = std::move(requested);
  if (devices.empty()) {
    devices.resize(*count);
    std::iota(devices.begin(), devices.end(), 0u);
  }
  for (const uint32_t d : devices) {
    if (d >= *count) {
      return Error(fmt::format("--device {}: the pack sees {} device{}", d, *count,
                               *count == 1 ? "" : "s"));
    }
  }
  return devices;
}

Result<std::vector<uint32_t>> mining_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested) {
  std::vector<uint32_t> devices = TVX_TRY(listed_devices(pack, std::move(requested)));
  if (std::find(devices.begin(), devices.end(), 0u) != devices.end()) {
    TVX_TRY(pack.check_device_zero());
  }
  return devices;
}

}  // namespace tvx::tool
