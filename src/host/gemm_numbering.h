#pragma once
// How the pack's GEMM path numbers the tiles of the 2 x 64 GEMM tile (rows 0 and 8, columns 8i
// and 8i + 1): tile g is tile g mod 256 of the 128 x 256 block g div 256, and blocks run down
// groups of 32 row bands before they move right.

#include <cstdint>

#include "host/job.h"

namespace tvx::host {

// The tile numbered g over an m x n product (m a multiple of 128, n of 256, g below
// 256 * (m / 128) * (n / 256)).
Tile gemm_tile(uint32_t m, uint32_t n, uint64_t g);

}  // namespace tvx::host
