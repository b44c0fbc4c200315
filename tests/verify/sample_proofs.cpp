/*
 * Fills in proof structures from fixed byte patterns, so every call returns an equal, independent
 * value. The MoE sample starts from the plain one and replaces or adds only what differs.
 */
#include "sample_proofs.h"

namespace tvx::test {

namespace {

b3::Bytes32 filled(uint8_t first) {
  b3::Bytes32 v;
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(first + i);
  return v;
}

Chunk counting_chunk() {
  Chunk c;
  // 251 is prime, so the pattern does not line up with power-of-two boundaries: byte 256 holds 5,
  // not 0.
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i % 251);
  return c;
}

}  // namespace

PlainProof sample_proof() {
  PlainProof p;
  p.m = 8;
  p.n = 8;
  p.k = 1024;
  p.noise_rank = 32;
  p.a_proof.merkle_proof.leaves = {counting_chunk()};
  p.a_proof.merkle_proof.leaf_indices = {0};
  p.a_proof.merkle_proof.num_leaves = 8;
  p.a_proof.merkle_proof.root = filled(1);
  p.a_proof.merkle_proof.siblings = {filled(100)};
  p.a_proof.row_indices = {0, 1, 2, 3};
  p.bt_proof.merkle_proof.num_leaves = 8;
  p.bt_proof.merkle_proof.root = filled(33);
  p.bt_proof.row_indices = {0, 1, 2, 3, 4, 5, 6, 7};
  return p;
}

PlainProof sample_moe_proof() {
  PlainProof p = sample_proof();
  // Two experts of n = 8 rows, each row 1024 bytes, make 16 chunks.
  p.bt_proof.merkle_proof.num_leaves = 16;
  p.bt_proof.row_indices = {8, 9, 10, 11, 12, 13, 14, 15};
  MoEProofParams moe;
  moe.e = 2;
  moe.top_k = 2;
  moe.expert_idx = 1;
  moe.routing_end_offsets = {8, 16};
  moe.a_inner_indices = {0, 1, 2, 3};
  moe.routing_proof.num_leaves = 1;  // 8 * 2 entries of 4 bytes
  moe.routing_proof.root = filled(65);
  p.moe = moe;
  return p;
}

}  // namespace tvx::test
