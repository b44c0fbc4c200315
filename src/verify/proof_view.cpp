/*
 * Copies a proof view into a PlainProof that owns its lists, working from the Merkle proofs
 * outward to the whole record. The viewed bytes must stay alive until the copy is done; after that
 * the result no longer depends on them.
 */
#include "verify/proof_view.h"

#include <cstring>

namespace tvx {
namespace {

MerkleProof to_merkle_proof(const MerkleProofView& view) {
  MerkleProof proof;
  // Sized before the loop, which writes into existing chunks. A viewed leaf is a bare pointer with
  // no length, so kChunkLen bytes must be readable behind each one.
  proof.leaves.resize(view.leaves.size());
  for (std::size_t i = 0; i < view.leaves.size(); ++i) {
    std::memcpy(proof.leaves[i].data(), view.leaves[i], b3::kChunkLen);
  }
  proof.leaf_indices.assign(view.leaf_indices.begin(), view.leaf_indices.end());
  proof.num_leaves = view.num_leaves;
  proof.root = view.root;
  proof.siblings.assign(view.siblings.begin(), view.siblings.end());
  return proof;
}

MatrixMerkleProof to_matrix_proof(const MatrixProofView& view) {
  return {to_merkle_proof(view.merkle_proof), {view.row_indices.begin(), view.row_indices.end()}};
}

}  // namespace

PlainProof to_plain_proof(const ProofView& view) {
  PlainProof proof{.m = view.m,
                   .n = view.n,
                   .k = view.k,
                   .noise_rank = view.noise_rank,
                   .a_proof = to_matrix_proof(view.a_proof),
                   .bt_proof = to_matrix_proof(view.bt_proof),
                   .moe = std::nullopt};
  // The optional stays empty for a proof without mixture of experts, so its absence survives the
  // copy.
  if (view.moe) {
    const MoEProofView& moe = *view.moe;
    proof.moe = MoEProofParams{
        .e = moe.e,
        .top_k = moe.top_k,
        .expert_idx = moe.expert_idx,
        .routing_end_offsets = {moe.routing_end_offsets.begin(), moe.routing_end_offsets.end()},
        .a_inner_indices = {moe.a_inner_indices.begin(), moe.a_inner_indices.end()},
        .routing_proof = to_merkle_proof(moe.routing_proof)};
  }
  return proof;
}

}  // namespace tvx
