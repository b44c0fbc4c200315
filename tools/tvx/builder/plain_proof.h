#pragma once
// The proof record the builder fills and the writer serializes: the shape of the product, the
// opened rows of A and B^T with their membership proofs, and for mixture-of-experts work the
// routing data. Fields are public so tests can bend a proof before it is written.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/merkle_proof.h"

namespace tvx::builder {

struct MatrixMerkleProof {
  MerkleProof merkle_proof;
  std::vector<uint64_t> row_indices;  // the matrix rows the tile uses, strictly increasing

  bool operator==(const MatrixMerkleProof&) const = default;
};

// Mixture-of-experts data; the builder does not produce it yet, the writer already writes it.
struct MoEProofParams {
  uint64_t e = 0;
  uint64_t top_k = 0;
  uint16_t expert_idx = 0;
  std::vector<uint32_t> routing_end_offsets;  // per expert: end of its routing segment
  std::vector<uint64_t> a_inner_indices;      // per tile row: position in the expert's segment
  MerkleProof routing_proof;

  bool operator==(const MoEProofParams&) const = default;
};

struct PlainProof {
  uint64_t m = 0;
  uint64_t n = 0;
  uint64_t k = 0;
  uint64_t noise_rank = 0;
  MatrixMerkleProof a_proof;
  MatrixMerkleProof bt_proof;
  std::optional<MoEProofParams> moe;

  bool operator==(const PlainProof&) const = default;
};

}  // namespace tvx::builder
