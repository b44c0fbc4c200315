#pragma once
// A chunk-tree membership proof as it arrives in a proof.

#include <array>
#include <cstdint>
#include <vector>

#include "core/blake3.h"

namespace tvx {

using Chunk = std::array<uint8_t, b3::kChunkLen>;

struct MerkleProof {
  std::vector<Chunk> leaves;           // the opened chunks
  std::vector<uint64_t> leaf_indices;  // chunk number of each opened chunk
  uint64_t num_leaves = 0;             // chunks of the whole committed stream
  b3::Bytes32 root{};                  // the commitment
  std::vector<b3::Bytes32> siblings;   // chaining values of the unopened subtrees, canonical order

  bool operator==(const MerkleProof&) const = default;
};

}  // namespace tvx
