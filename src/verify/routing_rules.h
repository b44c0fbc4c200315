#pragma once
// The rules a mixture-of-experts proof's routing parameters must satisfy; they follow the
// mining-configuration rules.

#include "core/error.h"
#include "verify/public_params.h"

namespace tvx {

// The rules in their fixed order; the first one broken is the error. Without MoE settings in
// both the configuration and the parameters there is nothing to check.
Status check_routing_rules(const PublicProofParams& params);

}  // namespace tvx
