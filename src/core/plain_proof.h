#pragma once
// A plain proof as the host sends it: the shape of the product, the opened rows of A and B^T
// with their membership proofs, and for mixture-of-experts work the routing data. The proof
// builder fills these records and the verifier decodes into them.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/merkle_proof.h"

namespace tvx {

struct MatrixMerkleProof {
  MerkleProof merkle_proof;
  std::vector<uint64_t> row_indices;  // the matrix rows the tile uses, strictly increasing

  bool operator==(const MatrixMerkleProof&) const = default;
};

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

}  // namespace tvx
