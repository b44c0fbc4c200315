/*
 * Writes each job as one token list per expert, which moe_job takes, and each tile as positions
 * inside one expert's list plus columns local to that expert. counting supplies the regular runs
 * for both. The tiles in sample_moe_cases differ in shape, 8 x 4, 4 x 8 and 2 x 16, but each
 * covers 32 cells.
 */
#include "moe_sample_jobs.h"

#include <algorithm>

namespace tvx::test {

namespace {

// counting(0, 4, 2) gives 0, 2, 4, 6; a count of 0 gives an empty list.
std::vector<uint32_t> counting(uint32_t first, uint32_t count, uint32_t step = 1) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

}  // namespace

MoETile consecutive_tile(uint16_t expert, uint32_t rows, uint32_t first_col, uint32_t cols) {
  return {expert, counting(0, rows), counting(first_col, cols), std::nullopt};
}

MoEJob four_expert_job() {
  // Every token goes to two experts.
  return moe_job(16, 8, 2,
                 {counting(0, 8),
                  counting(8, 6),
                  {0, 1, 2, 4, 6, 8, 10, 12, 14, 15},
                  {3, 5, 7, 9, 11, 13, 14, 15}});
}

MoETile four_expert_tile(uint16_t expert) {
  switch (expert) {
    case 0: return consecutive_tile(0, 8, 0, 4);
    case 2: return consecutive_tile(2, 8, 4, 4);  // B^T rows 20..23
    default: return {expert, counting(0, 8), counting(0, 4, 2), std::nullopt};  // every other row
  }
}

MoECase wide_moe_case() {
  // Token t misses one expert: expert 0 below 30, 1 below 70, 2 below 100, 3 below 130, else 4.
  const uint32_t bounds[] = {30, 70, 100, 130, 160};
  std::vector<std::vector<uint32_t>> segments(5);
  for (uint32_t x = 0; x < 5; ++x) {
    for (uint32_t t = 0; t < 160; ++t) {
      // upper_bound finds the first bound greater than t, so a bound itself belongs to the next
      // expert: t = 29 gives 0 and t = 30 gives 1.
      const uint32_t missed = uint32_t(std::upper_bound(bounds, bounds + 5, t) - bounds);
      if (missed != x) segments[x].push_back(t);
    }
  }
  MoEJob job = moe_job(160, 8, 4, segments);  // end offsets [130, 250, 380, 510, 640]
  job.seed = 5;
  return {"five experts, three routing chunks", job, consecutive_tile(2, 8, 0, 4)};
}

std::vector<MoECase> sample_moe_cases() {
  MoEJob two = moe_job(16, 8, 1, {counting(0, 8, 2), counting(1, 8, 2)});
  two.seed = 2;
  MoEJob empty_last = moe_job(4, 16, 1, {counting(0, 4), {}});
  empty_last.seed = 3;
  // Both non-empty experts take all three tokens, so expert 2's entries begin at 3, where the
  // empty expert 1 also ends.
  MoEJob empty_middle = moe_job(3, 32, 2, {counting(0, 3), {}, counting(0, 3)});
  empty_middle.seed = 4;
  return {
      {"four experts, expert 0", four_expert_job(), four_expert_tile(0)},
      {"four experts, expert 2", four_expert_job(), four_expert_tile(2)},
      {"four experts, expert 3", four_expert_job(), four_expert_tile(3)},
      {"two experts", two, consecutive_tile(1, 8, 0, 4)},
      {"empty last expert", empty_last, consecutive_tile(0, 4, 0, 8)},
      {"empty middle expert", empty_middle, consecutive_tile(2, 2, 0, 16)},
      wide_moe_case(),
  };
}

}  // namespace tvx::test
