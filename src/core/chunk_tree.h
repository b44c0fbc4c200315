#pragma once
// Chunk-tree commitments: a byte stream zero-padded to whole 1024-byte chunks and hashed as
// the BLAKE3 tree (left subtrees are full powers of two), normally keyed by the job key.

#include <cstdint>
#include <span>
#include <vector>

#include "core/blake3.h"
#include "core/merkle_proof.h"

namespace tvx {

// The key words of a tree and the mode flag carried by every compression: KEYED_HASH under a
// key, none for plain hashing under the IV.
struct TreeKey {
  b3::Words8 words{};
  uint8_t flags = 0;

  static TreeKey keyed(const b3::Bytes32& key);
  static TreeKey plain();
};

// Chunks of a stream of `stream_len` bytes: ceil(S / 1024).
uint64_t leaf_count(uint64_t stream_len);

b3::Bytes32 chunk_cv(const TreeKey& key, const Chunk& chunk, uint64_t counter);
// The value of a one-chunk tree: chunk 0 with ROOT on its last block.
b3::Bytes32 chunk_root(const TreeKey& key, const Chunk& chunk);
b3::Bytes32 parent_cv(const TreeKey& key, const b3::Bytes32& left, const b3::Bytes32& right);
b3::Bytes32 parent_root(const TreeKey& key, const b3::Bytes32& left, const b3::Bytes32& right);

// Faults unless [a, b) can be a subtree: it starts on a chunk boundary, holds a positive whole
// number of chunks, and no more than a subtree starting at chunk a / 1024 can hold
// (1024 * 2^t bytes, t the trailing zero bits of the chunk number; any size at chunk 0).
void check_subtree(uint64_t a, uint64_t b);

// The split of a subtree of two or more chunks: a plus the largest power of two below b - a.
uint64_t subtree_split(uint64_t a, uint64_t b);

// CV(a, b): the chaining value of the subtree [a, b) of the zero-padded stream, built by
// splitting at subtree_split down to single chunks. Never carries ROOT.
b3::Bytes32 range_cv(const TreeKey& key, std::span<const uint8_t> stream, uint64_t a, uint64_t b);

// Every level of a stream's tree. levels[0] holds the chunk values; each further level pairs
// nodes 2u and 2u + 1 and carries a last odd node up unchanged; the last level has two nodes
// (one when the stream has a single chunk). An empty stream has no levels and a zero root.
struct ChunkTree {
  std::vector<std::vector<b3::Bytes32>> levels;
  b3::Bytes32 root{};
};

ChunkTree build_chunk_tree(const TreeKey& key, std::span<const uint8_t> stream);

// The commitment: the root of the zero-padded stream's tree; 32 zero bytes for an empty stream.
b3::Bytes32 commit(const TreeKey& key, std::span<const uint8_t> stream);
b3::Bytes32 commit(const b3::Bytes32& key, std::span<const uint8_t> stream);

}  // namespace tvx
