#pragma once
// A proof as the verifier reads it: the PlainProof's fields, its lists as views. Decoding
// makes one over the caller's bytes (leaves where they lie, the other lists in the call's
// memory); one made from a PlainProof views that proof's lists. What it views must outlive it.

#include <cstdint>
#include <optional>
#include <span>

#include "core/membership_proof.h"
#include "core/plain_proof.h"

namespace tvx {

struct MatrixProofView {
  MatrixProofView() = default;
  MatrixProofView(const MatrixMerkleProof& proof)
      : merkle_proof(proof.merkle_proof), row_indices(proof.row_indices) {}

  MerkleProofView merkle_proof;
  std::span<const uint64_t> row_indices;
};

struct MoEProofView {
  MoEProofView() = default;
  MoEProofView(const MoEProofParams& moe)
      : e(moe.e), top_k(moe.top_k), expert_idx(moe.expert_idx),
        routing_end_offsets(moe.routing_end_offsets), a_inner_indices(moe.a_inner_indices),
        routing_proof(moe.routing_proof) {}

  uint64_t e = 0;
  uint64_t top_k = 0;
  uint16_t expert_idx = 0;
  std::span<const uint32_t> routing_end_offsets;
  std::span<const uint64_t> a_inner_indices;
  MerkleProofView routing_proof;
};

struct ProofView {
  ProofView() = default;
  ProofView(const PlainProof& proof)
      : m(proof.m), n(proof.n), k(proof.k), noise_rank(proof.noise_rank), a_proof(proof.a_proof),
        bt_proof(proof.bt_proof) {
    if (proof.moe) moe.emplace(*proof.moe);
  }

  uint64_t m = 0;
  uint64_t n = 0;
  uint64_t k = 0;
  uint64_t noise_rank = 0;
  MatrixProofView a_proof;
  MatrixProofView bt_proof;
  std::optional<MoEProofView> moe;
};

// The PlainProof a view stands for, its lists copied.
PlainProof to_plain_proof(const ProofView& view);

}  // namespace tvx
