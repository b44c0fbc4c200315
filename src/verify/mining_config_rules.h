#pragma once
// The rules a proof's mining configuration and dimensions must satisfy.

#include "core/error.h"
#include "verify/public_params.h"

namespace tvx {

// The rules in their fixed order; the first one broken is the error.
Status check_config(const PublicProofParams& params);

}  // namespace tvx
