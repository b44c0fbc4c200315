#pragma once
// Where a tile may start: the offsets a pattern can be placed at so that the verifier reads
// the placed indices back as the same pattern at the same offset.

#include <cstdint>
#include <vector>

#include "core/pattern.h"

namespace tvx::builder {

// Whether `offset` is aligned for `p`: with span_j = stride_j * count_j, x = offset mod span2 is
// below stride2, x mod span1 below stride1, and that mod span0 below stride0.
bool aligned_offset(const PeriodicPattern& p, uint64_t offset);

// Every aligned offset t with t + (largest index of p) < dimension, in increasing order.
std::vector<uint32_t> tile_origins(const PeriodicPattern& p, uint32_t dimension);

}  // namespace tvx::builder
