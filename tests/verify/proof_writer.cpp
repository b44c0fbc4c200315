#include "proof_writer.h"

namespace tvx::test {

WireWriter& WireWriter::u8(uint8_t v) {
  bytes.push_back(v);
  return *this;
}

WireWriter& WireWriter::u16(uint16_t v) {
  for (int i = 0; i < 2; ++i) u8(uint8_t(v >> (8 * i)));
  return *this;
}

WireWriter& WireWriter::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
  return *this;
}

WireWriter& WireWriter::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) u8(uint8_t(v >> (8 * i)));
  return *this;
}

WireWriter& WireWriter::raw(std::span<const uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

WireWriter& WireWriter::merkle_proof(const MerkleProof& p) {
  u64(p.leaves.size());
  for (const Chunk& leaf : p.leaves) u64(leaf.size()).raw(leaf);
  u64(p.leaf_indices.size());
  for (uint64_t i : p.leaf_indices) u64(i);
  u64(p.num_leaves).raw(p.root);
  u64(p.siblings.size());
  for (const auto& s : p.siblings) raw(s);
  return *this;
}

WireWriter& WireWriter::matrix_proof(const MatrixMerkleProof& p) {
  merkle_proof(p.merkle_proof).u64(p.row_indices.size());
  for (uint64_t i : p.row_indices) u64(i);
  return *this;
}

WireWriter& WireWriter::moe(const MoEProofParams& m) {
  u64(m.e).u64(m.top_k).u16(m.expert_idx).u64(m.routing_end_offsets.size());
  for (uint32_t v : m.routing_end_offsets) u32(v);
  u64(m.a_inner_indices.size());
  for (uint64_t v : m.a_inner_indices) u64(v);
  return merkle_proof(m.routing_proof);
}

namespace {

WireWriter fields_1_to_6(const PlainProof& p) {
  WireWriter w;
  w.u64(p.m).u64(p.n).u64(p.k).u64(p.noise_rank).matrix_proof(p.a_proof).matrix_proof(p.bt_proof);
  return w;
}

}  // namespace

std::vector<uint8_t> encode_proof(const PlainProof& proof) {
  WireWriter w = fields_1_to_6(proof);
  if (proof.moe) {
    w.u8(1).moe(*proof.moe);
  } else {
    w.u8(0);
  }
  return w.bytes;
}

std::vector<uint8_t> encode_proof_v1(const PlainProof& proof) { return fields_1_to_6(proof).bytes; }

}  // namespace tvx::test
