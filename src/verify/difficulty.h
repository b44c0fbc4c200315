#pragma once
// The difficulty condition: the tile's jackpot hash, as a little-endian number, must not exceed
// the compact target scaled by the tile's work.

#include <cstdint>

#include "core/error.h"
#include "verify/public_params.h"

namespace tvx {

// Against the target of bits_override, or of header.bits when bits_override is 0.
Status check_jackpot(const PublicProofParams& params, uint32_t bits_override);

}  // namespace tvx
