#pragma once
// Mixture-of-experts proofs built from real data: the token matrix A, B^T stacking the experts'
// weights, and the routing table grouped by expert, each committed under the job key, with the
// chunks the tile reads opened and the canonical siblings. Small streams are hashed whole;
// a sparse job hashes only the chunks the tile reads and makes up the other subtrees' chaining
// values, which a verifier cannot tell from real ones.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/blake3.h"
#include "tvx/proof_verify.h"
#include "verify/proof_source.h"

namespace tvx::test {

struct MoEJob {
  uint32_t m = 0;
  uint32_t n = 0;  // B^T rows per expert
  uint32_t k = 1024;
  uint16_t noise_rank = 32;
  uint16_t e = 0;
  uint16_t top_k = 0;
  std::vector<uint32_t> end_offsets;
  // Entry i of the committed routing table; from m * top_k on the entries fill the padding.
  std::function<uint32_t(uint64_t)> routing_entry;
  uint32_t seed = 1;  // of the matrix values
  bool sparse = false;
};

// A job whose routing table is the experts' token lists one after the other, the end offsets
// following from their lengths; `padding` is committed right after them, zeros beyond.
MoEJob moe_job(uint32_t m, uint32_t n, uint16_t top_k,
               const std::vector<std::vector<uint32_t>>& segments,
               const std::vector<uint32_t>& padding = {});

struct MoETile {
  uint16_t expert_idx = 0;
  std::vector<uint32_t> inner;       // positions in the expert's routing segment
  std::vector<uint32_t> local_cols;  // B^T rows inside the expert's region
  // The A rows; by default the routing entries at the inner positions.
  std::optional<std::vector<uint32_t>> outer;
};

struct BuiltMoEProof {
  PlainProof proof;
  b3::Bytes32 job_key{};
};

// Throws std::invalid_argument when the tile's index lists make no pattern.
BuiltMoEProof build_moe_proof(const MoEJob& job, const MoETile& tile,
                              const BlockHeaderParams& header);

// The tile's jackpot value as a miner computes it: the job's matrix values at the proof's rows,
// noise keyed by the proof's commitments and end offsets, the tile message, its keyed hash.
b3::Bytes32 moe_jackpot(const MoEJob& job, const PlainProof& proof,
                        const BlockHeaderParams& header, bool cert_v3);

// The int8 value, in [-64, 64], at byte `offset` of A (matrix 0) or of B^T (matrix 1).
int8_t matrix_value(uint32_t seed, int matrix, uint64_t offset);

}  // namespace tvx::test
