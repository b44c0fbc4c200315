#pragma once
// Periodic index patterns: up to three nested arithmetic progressions naming a tile's rows or
// columns, with their 6-byte compact form.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace tvx {

struct PeriodicPattern {
  uint32_t stride0 = 1, count0 = 1;
  uint32_t stride1 = 1, count1 = 1;
  uint32_t stride2 = 1, count2 = 1;

  bool operator==(const PeriodicPattern&) const = default;

  // Number of indices: count0 * count1 * count2 (32-bit product).
  uint32_t size() const;
  // Largest index (the last of expand()).
  uint64_t max_index() const;
};

using PatternBytes = std::array<uint8_t, 6>;

// count0 * count1 * count2 in 64 bits, for patterns not yet checked.
uint64_t cell_count(const PeriodicPattern& p);

// All indices, i2 slowest and i0 fastest.
std::vector<uint32_t> expand(const PeriodicPattern& p);

// Their number, faulting where expand() would.
std::size_t expanded_size(const PeriodicPattern& p);

// The same written over `out`, of expanded_size(p) values.
void expand(const PeriodicPattern& p, std::span<uint32_t> out);

PatternBytes to_bytes(const PeriodicPattern& p);

// Parses and checks the canonical compact form.
Result<PeriodicPattern> pattern_from_bytes(std::span<const uint8_t> bytes);

// The pattern of a strictly increasing list that starts at 0.
Result<PeriodicPattern> decompose(std::span<const uint32_t> indices);

struct PlacedPattern {
  PeriodicPattern pattern;
  uint32_t offset = 0;
};

// The pattern and aligned offset of an index list taken from a proof.
Result<PlacedPattern> pattern_from_indices(std::span<const uint32_t> indices);

// Whether a tile of `p` may start at `offset`, so that its indices read back as `p` at that
// offset: with span_j = stride_j * count_j, x = offset mod span2 is below stride2, x mod span1
// below stride1, and that mod span0 below stride0. A pattern with an empty span has none.
bool aligned_offset(const PeriodicPattern& p, uint64_t offset);

// Every aligned offset t with t + p.max_index() < dimension, in increasing order.
std::vector<uint32_t> tile_origins(const PeriodicPattern& p, uint32_t dimension);

}  // namespace tvx
