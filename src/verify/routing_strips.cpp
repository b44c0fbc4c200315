/*
 * Cuts the 64-byte routing table rows that cover the tile's entries out of the routing proof.
 * Inner positions come from the public parameters, are shifted by the expert's segment start and
 * mapped to table rows, which are then extracted one by one. check_routing_strip_count lets the
 * caller compare the resulting number with its own.
 */
#include "verify/routing_strips.h"

#include <algorithm>

#include "core/fault.h"
#include "core/membership_proof.h"
#include "core/routing_table.h"

namespace tvx {

Result<std::vector<RoutingStrip>> routing_strips(const ProofView& proof,
                                                 const PublicProofParams& params) {
  if (!proof.moe || !params.moe) fault("routing strips of a proof without MoE data");
  const std::vector<uint32_t> inner = inner_positions(params.mining_config, params.t_rows);
  const std::size_t outer_count = proof.a_proof.row_indices.size();
  // The positions derived from the configuration must match the opened A rows in number before any
  // routing bytes are read.
  if (inner.size() != outer_count) {
    return ensure_eq_failed("inner A indices and outer row count must match", inner.size(),
                            outer_count);
  }

  const uint32_t start = segment_start(params.moe->routing_end_offsets, params.moe->expert_idx);
  const OpenedChunks leaves(proof.moe->routing_proof);
  std::vector<RoutingStrip> strips;
  for (uint32_t row : routing_rows(inner, start)) {
    // Widened before multiplying, so the product is formed in 64 bits: row 6 starts at byte 384.
    const uint64_t row_start = uint64_t(row) * kRoutingRowBytes;
    auto bytes = leaves.extract(row_start, kRoutingRowBytes);
    if (!bytes) {
      return std::move(bytes).error().context(
          fmt::format("routing strip: extract 64 bytes at row_start={}", row_start));
    }
    RoutingStrip& strip = strips.emplace_back();
    std::copy(bytes->begin(), bytes->end(), strip.begin());
  }
  return strips;
}

Status check_routing_strip_count(std::size_t extracted, uint64_t expected) {
  if (extracted == expected) return {};
  return ensure_eq_failed("MoE s_routing strips must match num_routing_strips", extracted,
                          expected);
}

}  // namespace tvx
