#pragma once
// What the verifier does with a membership proof: the map from siblings to the subtrees they
// stand for, byte extraction from the opened chunks, subtree values and the proof's root.

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/merkle_proof.h"

namespace tvx {

// Opened chunks as 1024-byte leaves `stride` bytes apart: a MerkleProof's own list, or the
// leaves of a proof's wire bytes read where they lie between their length fields.
class LeafList {
 public:
  LeafList() = default;
  LeafList(const uint8_t* first, std::size_t count, std::size_t stride)
      : first_(first), count_(count), stride_(stride) {}
  LeafList(std::span<const Chunk> chunks)
      : first_(chunks.empty() ? nullptr : chunks.front().data()), count_(chunks.size()),
        stride_(b3::kChunkLen) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Whether leaf i + 1 follows leaf i's last byte.
  bool adjacent() const { return stride_ == b3::kChunkLen; }
  const uint8_t* operator[](std::size_t i) const { return first_ + i * stride_; }

 private:
  const uint8_t* first_ = nullptr;
  std::size_t count_ = 0;
  std::size_t stride_ = b3::kChunkLen;
};

// A membership proof as the verifier reads it: views of a MerkleProof's lists, or of lists
// decoded from a proof's bytes. What it views must outlive it.
struct MerkleProofView {
  MerkleProofView() = default;
  MerkleProofView(const MerkleProof& proof)
      : leaves(proof.leaves), leaf_indices(proof.leaf_indices), num_leaves(proof.num_leaves),
        root(proof.root), siblings(proof.siblings) {}

  LeafList leaves;
  std::span<const uint64_t> leaf_indices;
  uint64_t num_leaves = 0;
  b3::Bytes32 root{};
  std::span<const b3::Bytes32> siblings;
};

struct ProofMapEntry {
  uint64_t start = 0;
  uint64_t end = 0;
  b3::Bytes32 value{};

  bool operator==(const ProofMapEntry&) const = default;
};

// The siblings of a proof paired with their byte ranges, in canonical order. Its index is
// held where the entries are.
class ProofMap {
 public:
  explicit ProofMap(std::pmr::vector<ProofMapEntry> entries);

  std::span<const ProofMapEntry> entries() const { return entries_; }
  // The value of the first entry for exactly [start, end), or null.
  const b3::Bytes32* find(uint64_t start, uint64_t end) const;

 private:
  std::pmr::vector<ProofMapEntry> entries_;
  struct RangeKey {
    uint64_t start, end;
    std::size_t position;
  };
  std::pmr::vector<RangeKey> by_range_;  // ordered by (start, end, position)
};

// Pairs the canonical sibling ranges of the proof's leaf_indices (over a tree of
// ceil(padded_len / 1024) chunks) with its siblings, as far as both go. num_leaves plays no part.
// The map and the working lists are held in `memory`.
ProofMap proof_map(const MerkleProofView& proof, uint64_t padded_len,
                   std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The leaf pairs (leaf i at chunk leaf_indices[i]) of a proof, indexed by chunk number. Only the
// first min(#leaves, #leaf_indices) pairs are used. Keeps a view of the proof; its index is held
// in `memory`.
class OpenedChunks {
 public:
  explicit OpenedChunks(const MerkleProofView& proof,
                        std::pmr::memory_resource* memory = std::pmr::get_default_resource());

  // The bytes [offset, offset + length) from the leaves that cover them. Every leaf adds its
  // overlap to the covered count, so a range overlapped by a chunk opened twice does not add up.
  Result<std::vector<uint8_t>> extract(uint64_t offset, uint64_t length) const;
  // The same bytes written to `out` (offset + out.size() bytes), with the same checks and errors.
  Status extract_to(uint64_t offset, std::span<uint8_t> out) const;
  // The same bytes written to room(length), asked for only once they are known to be covered
  // (and not for none), with the same checks and errors.
  template <class Room>
  Status extract_with(uint64_t offset, uint64_t length, Room&& room) const {
    const uint64_t end = checked_add(offset, length);
    check_chunk_ranges();
    if (length == 0) return {};
    const auto pairs = TVX_TRY(covering(offset, end));
    copy_out(pairs, offset, end, room(length));
    return {};
  }

  // The 1024 bytes of chunk x, exactly as extract would give [1024x, 1024x + 1024).
  Result<const uint8_t*> chunk(uint64_t x) const;

  // The leaf of chunk `first` when chunk(x) holds for every x in [first, last] and their leaves
  // lie one after another, each right after the last byte of the one before; otherwise null.
  // Faults as those calls to chunk would, made in order up to the first that does not fit.
  const uint8_t* chunks_in_order(uint64_t first, uint64_t last) const;

 private:
  // The pairs whose chunk overlaps [offset, end), a run of by_chunk_.
  std::pair<std::size_t, std::size_t> overlapping(uint64_t offset, uint64_t end) const;
  // The pairs covering [offset, offset + length) exactly once, a run of by_chunk_ (length > 0).
  Result<std::pair<std::size_t, std::size_t>> covering(uint64_t offset, uint64_t end) const;
  void copy_out(std::pair<std::size_t, std::size_t> pairs, uint64_t offset, uint64_t end,
                uint8_t* out) const;
  void check_chunk_ranges() const;

  MerkleProofView proof_;
  std::pmr::vector<std::pair<uint64_t, std::size_t>> by_chunk_;  // (chunk number, leaf), ordered
};

Result<std::vector<uint8_t>> extract(const MerkleProofView& proof, uint64_t offset,
                                     uint64_t length);

// The chaining value of the subtree [start, end): the map's value when it names the range,
// otherwise from the opened chunks and the map's values below it (left first; the first error
// is the result). Never carries ROOT. A range that cannot be a subtree is an internal fault.
Result<b3::Bytes32> subtree_value(const OpenedChunks& leaves, const ProofMap& map,
                                  const b3::Bytes32& key, uint64_t start, uint64_t end);

// The root that the proof's leaves and siblings give for a tree of num_leaves chunks; none
// without leaf indices, with too few or too many siblings, or without the leaves a one-chunk
// tree needs. Leaf values are computed on the worker pool.
std::optional<b3::Bytes32> proof_root(const MerkleProofView& proof, const b3::Bytes32& key);

}  // namespace tvx
