/*
 * Checks the routing parameters of a mixture-of-experts proof against its configuration, stopping
 * at the first broken rule. The order matters: the expert count and list length come first, so
 * that the offsets can be indexed, then the shape of the offset list, and last the tile's own
 * positions within the expert's segment and its list of A rows.
 */
#include "verify/routing_rules.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/fault.h"
#include "verify/moe_conversion.h"
#include "core/routing_table.h"

namespace tvx {

namespace {

constexpr uint64_t kMaxTotalColumns = 1 << 24;

const char* presence(bool present) { return present ? "true" : "false"; }

}  // namespace

Status check_routing_rules(const PublicProofParams& params) {
  const std::optional<MoEConfig>& config = params.mining_config.moe;
  if (config.has_value() != params.moe.has_value()) {
    return ensure_eq_failed(
        "mining_config.moe and public params moe must both be present or both absent",
        presence(config.has_value()), presence(params.moe.has_value()));
  }
  // Both sides are absent here, so there are no routing rules to apply.
  if (!config) return {};
  const PublicMoEParams& moe = *params.moe;
  const std::vector<uint32_t>& offsets = moe.routing_end_offsets;
  const uint64_t e = config->e;
  const uint64_t top_k = config->top_k;
  const uint64_t m = params.m;

  if (e == 0) return Error("number of experts e must be > 0 in the MoE setting");
  if (top_k == 0) return Error("top_k must be > 0 in the MoE setting");
  TVX_TRY(check_expert_count(e));
  if (offsets.size() != e) {
    return Error("weight and routing offsets should have the same length, equal to the number "
                 "of experts");
  }
  // With top_k at least 1, this also rules out a single expert.
  if (top_k >= e) return Error("top_k should be < number of experts");
  if (moe.expert_idx >= e) return Error("expert_idx should be < number of experts");
  // Formed in 64 bits so that the limit can be tested: m = 2^31 with top_k = 2 gives 2^32 and is
  // refused.
  const uint64_t entries = m * top_k;
  if (entries > std::numeric_limits<uint32_t>::max()) return Error("m * top_k overflows u32");
  // The list has e > 0 elements by now, so back() and front() are valid.
  if (offsets.back() != entries) {
    return ensure_eq_failed(fmt::format("The last routing offset should be equal to the total "
                                        "number of routing entries (m*top_k={})",
                                        entries),
                            offsets.back(), entries);
  }
  // The whole list first: a difference is only meaningful between non-decreasing neighbours.
  if (!std::is_sorted(offsets.begin(), offsets.end())) {
    return Error("The routing offsets must be monotonically non-decreasing");
  }
  for (std::size_t x = 1; x < offsets.size(); ++x) {
    if (offsets[x] - offsets[x - 1] > m) return Error("One expert holds at most all m tokens.");
  }
  // The loop above starts at 1; expert 0's segment size is the first offset itself.
  if (offsets.front() > m) {
    return Error("The first routing offset should be <= m since expert 0 can hold at most m "
                 "tokens");
  }
  if (e * params.n > kMaxTotalColumns) {
    return Error("Total number of columns across all experts must fit in 24 bits");
  }

  // With offsets 3, 5, 8 and expert 1, the segment is entries 3 and 4: inner position 1 gives 4
  // and passes, 2 gives 5 and fails.
  const uint64_t start = segment_start(offsets, moe.expert_idx);
  const uint64_t end = offsets[checked_index(moe.expert_idx, offsets.size())];
  const std::vector<uint32_t> inner = inner_positions(params.mining_config, params.t_rows);
  for (uint32_t v : inner) {
    const uint64_t ri = start + v;
    // The offsets ascend to `entries`, so an index caught here would fail the next test too;
    // testing this first selects the padding message.
    if (ri >= entries) {
      return Error(fmt::format("routing index {} (expert offset {} + inner {}) falls in the "
                               "padding region (real routing entries {})",
                               ri, start, v, entries));
    }
    if (ri >= end) {
      return Error(fmt::format("routing index {} (expert offset {} + inner {}) falls in the next "
                               "expert's region (next expert offset {})",
                               ri, start, v, end));
    }
  }
  const std::vector<uint32_t>& outer = moe.outer_indices;
  if (outer.size() != inner.size()) {
    return Error("outer_indices length must match a_inner_indices length");
  }
  // Finds a neighbour pair whose left value is greater or equal, so both 5, 4 and 4, 4 are
  // refused.
  if (std::adjacent_find(outer.begin(), outer.end(), std::greater_equal<>()) != outer.end()) {
    return Error("outer_indices must be sorted with no duplicates");
  }
  if (std::any_of(outer.begin(), outer.end(), [&](uint32_t row) { return row >= m; })) {
    return Error("outer indices must be <= m");
  }
  return {};
}

}  // namespace tvx
