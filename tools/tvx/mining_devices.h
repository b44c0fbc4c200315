#pragma once
// The devices tvx mine, tvx bench and tvx selftest run on.

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "host/mining_pack.h"

namespace tvx::tool {

// `requested` (--device), or every device the pack sees when it is empty. Refuses a device
// named twice or one the pack does not see, and says "no CUDA device found" when it sees none.
Result<std::vector<uint32_t>> listed_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested);

// The listed devices, and device 0 refused when the pack does not support it; any other
// device of that kind is refused by its session.
Result<std::vector<uint32_t>> mining_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested);

}  // namespace tvx::tool
