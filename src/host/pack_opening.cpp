/*
 * Turns two little-endian record formats into structures, giving nullopt when a tag, version,
 * reserved word or size does not match. A row opening holds row numbers, values and a length,
 * followed by an embedded proof record that is handed to the proof parser. The numbers, values and
 * proof are copied out, but proof_record stays a view of the input, whose bytes must outlive it.
 */
#include "host/pack_opening.h"

#include <cstring>

#include "core/little_endian.h"

namespace tvx::host {

std::optional<MerkleProof> parse_proof_record(std::span<const std::uint8_t> record) {
  if (record.size() < 56 || std::memcmp(record.data(), "TVXP", 4) != 0 ||
      load_le<std::uint32_t>(record.data() + 4) != 1 ||
      load_le<std::uint32_t>(record.data() + 20) != 0) {
    return std::nullopt;
  }
  const std::uint64_t opened = load_le<std::uint32_t>(record.data() + 12);
  const std::uint64_t siblings = load_le<std::uint32_t>(record.data() + 16);
  // Each opened chunk takes a 4-byte index and a 1024-byte leaf, each sibling 32 bytes: 2 chunks
  // and 3 siblings need 56 + 2056 + 96 = 2208 bytes. The counts are widened to 64 bits, so the sum
  // cannot wrap, and the exact match bounds the reads and allocations below.
  if (record.size() != 56 + 1028 * opened + 32 * siblings) return std::nullopt;
  MerkleProof proof;
  proof.num_leaves = load_le<std::uint32_t>(record.data() + 8);
  std::memcpy(proof.root.data(), record.data() + 24, 32);
  const std::uint8_t* at = record.data() + 56;
  // The indices all come before the first leaf, and the leaves before the first sibling; the
  // cursor runs on through the three loops.
  for (std::uint64_t i = 0; i < opened; ++i, at += 4) {
    proof.leaf_indices.push_back(load_le<std::uint32_t>(at));
  }
  proof.leaves.resize(opened);
  for (Chunk& leaf : proof.leaves) {
    std::memcpy(leaf.data(), at, leaf.size());
    at += leaf.size();
  }
  proof.siblings.resize(siblings);
  for (b3::Bytes32& sibling : proof.siblings) {
    std::memcpy(sibling.data(), at, sibling.size());
    at += sibling.size();
  }
  return proof;
}

std::optional<RowOpening> parse_row_opening(std::span<const std::uint8_t> opening) {
  if (opening.size() < 32 || std::memcmp(opening.data(), "TVXX", 4) != 0 ||
      load_le<std::uint32_t>(opening.data() + 4) != 1 ||
      load_le<std::uint32_t>(opening.data() + 20) != 0) {
    return std::nullopt;
  }
  RowOpening o;
  o.m = load_le<std::uint32_t>(opening.data() + 8);
  o.k = load_le<std::uint32_t>(opening.data() + 12);
  const std::uint64_t c = load_le<std::uint32_t>(opening.data() + 16);
  // The 32 is the 24-byte header plus the 8-byte proof length that sits just before the proof.
  // With c = 2 and k = 64 the rows start at 24, the values at 32, the length at 160 and the proof
  // at 168.
  const std::uint64_t proof_at = 32 + c * (std::uint64_t(o.k) + 4);
  if (opening.size() < proof_at) return std::nullopt;
  for (std::uint64_t i = 0; i < c; ++i) {
    o.rows.push_back(load_le<std::uint32_t>(opening.data() + 24 + 4 * i));
  }
  const auto* values = reinterpret_cast<const std::int8_t*>(opening.data() + 24 + 4 * c);
  o.values.assign(values, values + c * o.k);
  const std::uint64_t length = load_le<std::uint64_t>(opening.data() + proof_at - 8);
  // The stored length must equal what is left, so trailing bytes are refused as well as a cut-off
  // proof.
  if (opening.size() - proof_at != length) return std::nullopt;
  o.proof_record = opening.subspan(proof_at);
  std::optional<MerkleProof> proof = parse_proof_record(o.proof_record);
  if (!proof) return std::nullopt;
  o.proof = std::move(*proof);
  return o;
}

}  // namespace tvx::host
