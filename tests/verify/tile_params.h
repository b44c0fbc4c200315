#pragma once
// Hand-built public parameters for the rule checks.

#include <cstdint>

#include "verify/public_params.h"

namespace tvx::test {

// A single-level pattern 0..count-1.
PeriodicPattern consecutive(uint32_t count);

// A tile of h x w cells over k and noise_rank, with m = n = 16 and the tile at (0, 0).
PublicProofParams tile_params(uint32_t h, uint32_t w, uint32_t k, uint16_t noise_rank);

}  // namespace tvx::test
