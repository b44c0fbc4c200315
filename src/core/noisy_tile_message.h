#pragma once
// The tile message with the noise made where it is used: from each side's factor rows and
// column pairs, sixteen rows at a time, straight into the segments the kernel multiplies.
// The noise strips are never stored.

#include <cstdint>
#include <span>

#include "core/noise.h"
#include "core/tile_message.h"

namespace tvx {

// The noise of a list of strips: strip i takes factor row i; position t takes pair t.
struct StripNoise {
  const FactorRows& factors;
  std::span<const ColumnPair> pairs;
};

// tile_message(a_strips, bt_strips, EA, EB, L, r) with EA = noise_strips(a.factors, a.pairs)
// and EB likewise, bit for bit. Large tiles run on the worker pool as ranges of whole rank
// steps; the message does not depend on the thread count. Internal faults: a pair index at or
// beyond its factors' rank (A first), r = 0, L not a multiple of r, a factor row count that
// differs from its strip count, a strip shorter than L, fewer than L pairs on a side with
// strips.
TileMessage noisy_tile_message(std::span<const StripView> a_strips,
                               std::span<const StripView> bt_strips, const StripNoise& a,
                               const StripNoise& bt, uint64_t dot_product_length,
                               uint64_t noise_rank);

// The same with a chosen kernel, under the rules of tile_message's.
TileMessage noisy_tile_message(std::span<const StripView> a_strips,
                               std::span<const StripView> bt_strips, const StripNoise& a,
                               const StripNoise& bt, uint64_t dot_product_length,
                               uint64_t noise_rank, SimdLevel kernel);

}  // namespace tvx
