#pragma once
// The verifier's own rules for a mining configuration and its dimensions, run on the work of
// tvx mine before anything is mined: what the verifier would refuse is not mined.

#include "core/error.h"
#include "host/mining_host.h"

namespace tvx::tool {

// The first rule the work breaks, with the rule's own text; every tile's pattern bounds are
// those of the tile at (0, 0) against m and n.
Status check_mining_rules(const host::MiningWork& work);

}  // namespace tvx::tool
