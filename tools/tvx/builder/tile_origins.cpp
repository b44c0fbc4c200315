/*
 * Finds where a pattern can be placed by testing each offset that fits against the pattern's three
 * nested periods.
 */
#include "builder/tile_origins.h"

namespace tvx::builder {

bool aligned_offset(const PeriodicPattern& p, uint64_t offset) {
  const uint64_t span0 = uint64_t(p.stride0) * p.count0;
  const uint64_t span1 = uint64_t(p.stride1) * p.count1;
  const uint64_t span2 = uint64_t(p.stride2) * p.count2;
  if (span0 == 0 || span1 == 0 || span2 == 0) return false;
  // For strides 1, 4, 16 and counts 2, 2, 2 the spans are 2, 8, 32: offset 42 leaves 10, 2, 0 and
  // passes, while 41 leaves 9, 1, 1 and fails.
  const uint64_t x = offset % span2;
  if (x >= p.stride2) return false;
  const uint64_t y = x % span1;
  if (y >= p.stride1) return false;
  return y % span0 < p.stride0;
}

std::vector<uint32_t> tile_origins(const PeriodicPattern& p, uint32_t dimension) {
  std::vector<uint32_t> out;
  const uint64_t span = p.max_index();
  for (uint64_t t = 0; t + span < dimension; ++t) {
    if (aligned_offset(p, t)) out.push_back(uint32_t(t));
  }
  return out;
}

}  // namespace tvx::builder
