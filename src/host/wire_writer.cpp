/*
 * Appends fields to one growing byte vector, with the integers all going through a single
 * little-endian routine. The writers return the object itself so that calls chain in wire order,
 * and the larger records are composed from the smaller ones.
 */
#include "host/wire_writer.h"

namespace tvx::host {

WireWriter& WireWriter::le(uint64_t v, int width) {
  // Lowest byte first: 0x0102 at width 2 is written as 02 01.
  for (int i = 0; i < width; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  return *this;
}

WireWriter& WireWriter::u8(uint8_t v) { return le(v, 1); }
WireWriter& WireWriter::u16(uint16_t v) { return le(v, 2); }
WireWriter& WireWriter::u32(uint32_t v) { return le(v, 4); }
WireWriter& WireWriter::u64(uint64_t v) { return le(v, 8); }

WireWriter& WireWriter::raw(std::span<const uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

WireWriter& WireWriter::u64s(std::span<const uint64_t> list) {
  u64(list.size());
  for (uint64_t v : list) u64(v);
  return *this;
}

WireWriter& WireWriter::merkle_proof(const MerkleProof& p) {
  u64(p.leaves.size());
  for (const Chunk& leaf : p.leaves) u64(leaf.size()).raw(leaf);
  // The root and the siblings have a fixed size, so they carry no length of their own, unlike the
  // leaves.
  u64s(p.leaf_indices).u64(p.num_leaves).raw(p.root).u64(p.siblings.size());
  for (const b3::Bytes32& s : p.siblings) raw(s);
  return *this;
}

WireWriter& WireWriter::matrix_proof(const MatrixMerkleProof& p) {
  return merkle_proof(p.merkle_proof).u64s(p.row_indices);
}

WireWriter& WireWriter::moe(const MoEProofParams& m) {
  // The offsets are 4 bytes each under a u64 count, so u64s cannot write them.
  u64(m.e).u64(m.top_k).u16(m.expert_idx).u64(m.routing_end_offsets.size());
  for (uint32_t v : m.routing_end_offsets) u32(v);
  return u64s(m.a_inner_indices).merkle_proof(m.routing_proof);
}

}  // namespace tvx::host
