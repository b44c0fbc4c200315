#pragma once
// The canonical order of a membership proof's siblings, and the host-side builder of a proof
// from a stream's levels.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/chunk_tree.h"
#include "core/error.h"
#include "core/merkle_proof.h"

namespace tvx {

// A subtree that the opened chunks do not cover: node `node` of level `level`, the bytes
// [start, end) of the padded stream.
struct SiblingPosition {
  uint32_t level = 0;
  uint64_t node = 0;
  uint64_t start = 0;
  uint64_t end = 0;

  bool operator==(const SiblingPosition&) const = default;
};

// The siblings that opening `opened` (chunk numbers, any order, repeats allowed) needs in a
// tree of `num_leaves` chunks over `padded_len` bytes: level by level from the leaves up, and
// within a level in the order of the known node each one completes. Chunk numbers beyond the
// tree are taken as they come; a range that does not fit in 64 bits is an internal fault.
// Only the first `max_positions` are kept; the rest are still checked for that fault.
std::vector<SiblingPosition> sibling_positions(std::span<const uint64_t> opened,
                                               uint64_t num_leaves, uint64_t padded_len,
                                               std::size_t max_positions = SIZE_MAX);
// The same written over `out`, whose memory resource also holds the working lists.
void sibling_positions(std::span<const uint64_t> opened, uint64_t num_leaves,
                       uint64_t padded_len, std::size_t max_positions,
                       std::pmr::vector<SiblingPosition>& out);

// A proof that opens `chunks` of the stream whose tree is `tree`: the distinct chunks in
// increasing order, zero-padded, with the siblings in canonical order and the tree's root.
// A chunk number at or beyond the stream's chunk count is an error.
Result<MerkleProof> open_chunks(const ChunkTree& tree, std::span<const uint8_t> stream,
                                std::span<const uint64_t> chunks);

}  // namespace tvx
