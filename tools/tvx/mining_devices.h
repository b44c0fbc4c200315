#pragma once
// The devices tvx mine and tvx bench run on.

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "host/mining_pack.h"

namespace tvx::tool {

// `requested` (--device, repeated), or every device the pack sees when it is empty. Refuses a
// device the pack does not see, and device 0 when the pack does not support it; any other
// device of that kind is refused by its session.
Result<std::vector<uint32_t>> mining_devices(const host::MiningPack& pack,
                                             std::vector<uint32_t> requested);

}  // namespace tvx::tool
