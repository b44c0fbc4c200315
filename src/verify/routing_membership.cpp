/*
 * Ties the A rows a proof opens to its committed routing table. The root is recomputed from the
 * routing proof first, and only then are entries read from its leaves, so the values compared
 * belong to the commitment. The first mismatch ends the check with an error.
 */
#include "verify/routing_membership.h"

#include "core/fault.h"
#include "core/membership_proof.h"
#include "core/routing_table.h"

namespace tvx {

Status check_routing_membership(const ProofView& proof, const b3::Bytes32& job_key) {
  if (!proof.moe) fault("routing membership of a proof without MoE data");
  const MoEProofView& moe = *proof.moe;
  const MerkleProofView& routing = moe.routing_proof;

  const std::optional<b3::Bytes32> root = proof_root(routing, job_key);
  if (!root) return Error("routing Merkle proof has no leaves");
  if (*root != routing.root) {
    return ensure_eq_failed(
        "routing Merkle membership proof failed: computed root does not match hash_routing",
        bytes_list(*root), bytes_list(routing.root));
  }

  // Inner indices count from the start of this expert's segment, so the start is added to reach a
  // position in the whole table. With start 100 and inner index 5, the 4-byte entry 105 begins at
  // byte 420.
  const uint32_t start = segment_start(moe.routing_end_offsets, moe.expert_idx);
  const std::span<const uint64_t> outer = proof.a_proof.row_indices;
  const OpenedChunks leaves(routing);
  for (std::size_t j = 0; j < moe.a_inner_indices.size(); ++j) {
    // Inner indices fit in 32 bits by now, so the offset fits in 64.
    const uint64_t inner = moe.a_inner_indices[j];
    const uint64_t byte_offset = (inner + start) * kRoutingEntryBytes;
    auto bytes = leaves.extract(byte_offset, kRoutingEntryBytes);
    if (!bytes) {
      return std::move(bytes).error().context(fmt::format(
          "failed to extract routing entry at inner_idx={} (byte_offset={})", inner, byte_offset));
    }
    const std::vector<uint8_t>& b = *bytes;
    // Entries are little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300.
    const uint32_t entry = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                           uint32_t(b[3]) << 24;
    // Entry j pairs with A row j by position, so the order of both lists matters and the A list
    // must be at least as long.
    const uint64_t row = outer[checked_index(j, outer.size())];
    // The row stays 64 bits wide here, so one above the u32 range cannot match through truncation.
    if (entry != row) {
      return ensure_eq_failed(fmt::format("routing mismatch: routing[{}][{}] = {} but "
                                          "outer_indices[{}] = {}",
                                          moe.expert_idx, inner, entry, j, row),
                              entry, row);
    }
  }
  return {};
}

}  // namespace tvx
