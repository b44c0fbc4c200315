#pragma once
// The public parameters of one verification, derived from a decoded proof and the caller's header;
// every later check reads them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "core/mining_config.h"
#include "core/pattern.h"
#include "tvx/proof_verify.h"
#include "verify/proof_source.h"

inline bool operator==(const BlockHeaderParams& a, const BlockHeaderParams& b) {
  return a.version == b.version && a.time == b.time && a.bits == b.bits &&
         std::equal(a.prev_block_hash, a.prev_block_hash + 32, b.prev_block_hash) &&
         std::equal(a.merkle_root, a.merkle_root + 32, b.merkle_root);
}

namespace tvx {

struct PublicMoEParams {
  std::vector<uint32_t> routing_end_offsets;
  std::vector<uint32_t> outer_indices;  // the token rows of A
  b3::Bytes32 hash_routing{};
  uint16_t expert_idx = 0;

  bool operator==(const PublicMoEParams&) const = default;
};

struct PublicProofParams {
  MiningConfig mining_config;
  std::optional<PublicMoEParams> moe;
  b3::Bytes32 hash_a{};
  b3::Bytes32 hash_b{};
  b3::Bytes32 jackpot_hash{};  // all 0xFF until the tile has been recomputed
  BlockHeaderParams header{};
  uint32_t m = 0;
  uint32_t n = 0;
  uint32_t t_rows = 0;
  uint32_t t_cols = 0;
  bool cert_v3 = false;

  bool operator==(const PublicProofParams&) const = default;
};

struct TilePatterns {
  PlacedPattern rows;
  PlacedPattern cols;
};

// The rows pattern from the tile's row indices, then the columns pattern from its column
// indices.
Result<TilePatterns> tile_patterns(std::span<const uint32_t> row_indices,
                                   std::span<const uint32_t> col_indices);

// Assembles the public parameters once the structure has been checked. `moe` is the expert
// conversion of a mixture-of-experts proof (absent exactly when the proof has no `moe`); its
// hash_routing is taken from the routing proof here.
PublicProofParams assemble_public_params(const ProofView& proof, const BlockHeaderParams& header,
                                         const TilePatterns& patterns,
                                         std::optional<PublicMoEParams> moe, bool cert_v3);

}  // namespace tvx
