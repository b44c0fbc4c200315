/*
 * Works on Merkle proofs over BLAKE3 chunks in two directions. proof_root climbs from the opened
 * leaves, one level at a time, taking the partners it lacks from the siblings in order.
 * subtree_value descends from a byte range instead, stopping at ranges whose value ProofMap holds
 * and otherwise at chunks served by OpenedChunks, which also copies out raw byte ranges. Both
 * lookup classes sort small index records and leave the proof's own order alone. Repeated chunks
 * are treated differently: proof_root keeps the later leaf, while OpenedChunks::chunk refuses
 * them.
 */
#include "core/membership_proof.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <tuple>

#include "core/blake3_batch.h"
#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/parallel_ranges.h"
#include "core/sibling_order.h"
#include "core/subtree_plan.h"

namespace tvx {

namespace {

constexpr uint64_t kChunkLen = b3::kChunkLen;
// Shared by covering and chunk, so a missing chunk reads the same whichever one finds it.
constexpr const char* kNotCovered = "Not all required bytes covered by leaves";
// Leaves per worker task: enough to fill the widest SIMD batch several times over.
constexpr std::size_t kLeavesPerTask = 64;

// Walks the tree over bytes [a, b) depth first and records in `plan` how to build its value. An
// error from either half ends the walk and leaves the plan incomplete, so it must not be evaluated
// then.
Status plan_subtree(SubtreePlan& plan, const OpenedChunks& leaves, const ProofMap& map, uint64_t a,
                    uint64_t b) {
  // The map is asked before the leaves, even for a single chunk: a known value ends the descent,
  // and nothing below it has to be opened.
  if (const b3::Bytes32* value = map.find(a, b)) {
    plan.add_value(*value);
    return {};
  }
  check_subtree(a, b);
  if (b - a == kChunkLen) {
    plan.add_chunk(TVX_TRY(leaves.chunk(a / kChunkLen)), a / kChunkLen);
    return {};
  }
  const uint64_t c = subtree_split(a, b);
  // Left half, right half, then parent: add_parent names no operands, so the order of the calls
  // alone says which two subtrees it joins.
  TVX_TRY(plan_subtree(plan, leaves, map, a, c));
  TVX_TRY(plan_subtree(plan, leaves, map, c, b));
  plan.add_parent();
  return {};
}

// One node of a level while a proof's root is rebuilt.
struct KnownNode {
  // Position within its own level, counted from 0 at the left; the parent's index is this one
  // halved.
  uint64_t index;
  b3::Bytes32 value;
};

// The chunk values of the used leaf pairs, ordered by chunk number; a repeated chunk number
// keeps the later leaf. `winner` receives the leaf position behind each node.
std::vector<KnownNode> leaf_nodes(const MerkleProofView& proof, const TreeKey& key,
                                  std::vector<std::size_t>& winner) {
  // Leaves and indices are paired by position; a surplus on either side is ignored.
  const std::size_t used = std::min(proof.leaves.size(), proof.leaf_indices.size());
  std::vector<b3::Bytes32> values(used);
  parallel_ranges(used, kLeavesPerTask, [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<b3::ChunkInput> inputs;
    inputs.reserve(r.size());
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      inputs.push_back({.bytes = proof.leaves[i],
                        .counter = proof.leaf_indices[i],
                        .key = key.words,
                        .flags = key.flags});
    }
    // Each task writes just its own slice of `values`, so the tasks need no locking.
    b3::chunk_cvs(inputs, std::span(values).subspan(r.begin(), r.size()));
  });

  std::vector<std::size_t> order(used);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    // The leaf position breaks ties, so equal chunk numbers stay in proof order and the overwrite
    // below ends with the last. Chunk numbers {5, 2, 5} give order 1, 0, 2, hence nodes 2 and 5
    // with winners 1 and 2.
    return std::pair(proof.leaf_indices[x], x) < std::pair(proof.leaf_indices[y], y);
  });
  std::vector<KnownNode> nodes;
  winner.clear();
  for (std::size_t i : order) {
    const uint64_t index = proof.leaf_indices[i];
    if (!nodes.empty() && nodes.back().index == index) {
      nodes.back().value = values[i];
      winner.back() = i;
    } else {
      nodes.push_back({index, values[i]});
      winner.push_back(i);
    }
  }
  return nodes;
}

// Hands out the siblings front to back, each once. next() gives null at the end, and exhausted()
// lets proof_root reject a proof with siblings left over.
class SiblingCursor {
 public:
  explicit SiblingCursor(std::span<const b3::Bytes32> siblings) : siblings_(siblings) {}
  const b3::Bytes32* next() { return next_ < siblings_.size() ? &siblings_[next_++] : nullptr; }
  bool exhausted() const { return next_ == siblings_.size(); }

 private:
  std::span<const b3::Bytes32> siblings_;
  std::size_t next_ = 0;
};

// The next level of known nodes in a tree level of `count` nodes, taking missing partners
// from the siblings; false when they run out.
bool next_known_level(std::vector<KnownNode>& level, uint64_t count, SiblingCursor& siblings,
                      const TreeKey& key) {
  // `up` is filled in index order with blank values for the merged parents; their hashes come
  // afterwards in one batch. With count 5 and nodes {1, 4} known, node 1 takes a sibling as its
  // left partner and becomes node 0, while node 4 has no partner and rises unchanged as node 2.
  std::vector<KnownNode> up;
  std::vector<std::array<uint8_t, 2 * 32>> blocks;
  std::vector<std::size_t> merged;  // positions in `up` that are parents of `blocks`
  auto merge = [&](uint64_t index, const b3::Bytes32& left, const b3::Bytes32& right) {
    std::array<uint8_t, 2 * 32> block;
    std::memcpy(block.data(), left.data(), 32);
    std::memcpy(block.data() + 32, right.data(), 32);
    blocks.push_back(block);
    merged.push_back(up.size());
    up.push_back({index, {}});
  };
  for (std::size_t i = 0; i < level.size(); ++i) {
    const uint64_t v = level[i].index;
    const b3::Bytes32& x = level[i].value;
    if (v % 2 == 1) {
      // The left partner was the previous entry and has already merged this pair. This relies on
      // the level being sorted without repeats, as leaf_nodes leaves it.
      if (i > 0 && level[i - 1].index == v - 1) continue;
      const b3::Bytes32* left = siblings.next();
      if (!left) return false;
      merge(v / 2, *left, x);
    } else if (i + 1 < level.size() && level[i + 1].index == v + 1) {
      merge(v / 2, x, level[i + 1].value);
    } else if (v + 1 < count) {
      const b3::Bytes32* right = siblings.next();
      if (!right) return false;
      merge(v / 2, x, *right);
    } else {
      // The last node of an odd level has no partner: its value moves up unhashed and uses no
      // sibling.
      up.push_back({v / 2, x});
    }
  }
  // Taken only now that `blocks` has stopped growing, since a reallocation would leave the block
  // pointers dangling.
  std::vector<b3::ParentInput> inputs(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    inputs[i] = {.block = blocks[i].data(), .key = key.words, .flags = key.flags};
  }
  std::vector<b3::Bytes32> values(blocks.size());
  b3::parent_cvs(inputs, values);
  for (std::size_t i = 0; i < merged.size(); ++i) up[merged[i]].value = values[i];
  level = std::move(up);
  return true;
}

}  // namespace

// The position is the last sort key, so among entries with the same range the earliest comes
// first, and that is the one find returns.
ProofMap::ProofMap(std::pmr::vector<ProofMapEntry> entries)
    : entries_(std::move(entries)), by_range_(entries_.get_allocator()) {
  by_range_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    by_range_.push_back({entries_[i].start, entries_[i].end, i});
  }
  std::sort(by_range_.begin(), by_range_.end(), [](const RangeKey& x, const RangeKey& y) {
    return std::tuple(x.start, x.end, x.position) < std::tuple(y.start, y.end, y.position);
  });
}

// The result points into entries_, so it lasts no longer than the map's storage.
const b3::Bytes32* ProofMap::find(uint64_t start, uint64_t end) const {
  auto it = std::lower_bound(by_range_.begin(), by_range_.end(), std::pair(start, end),
                             [](const RangeKey& e, const std::pair<uint64_t, uint64_t>& key) {
                               return std::pair(e.start, e.end) < key;
                             });
  if (it == by_range_.end() || it->start != start || it->end != end) return nullptr;
  return &entries_[it->position].value;
}

// Pairs sibling i with the i-th position computed from the leaf indices. Siblings beyond the
// computed positions get no entry either.
ProofMap proof_map(const MerkleProofView& proof, uint64_t padded_len,
                   std::pmr::memory_resource* memory) {
  std::pmr::vector<ProofMapEntry> entries(memory);
  if (proof.leaf_indices.empty() || proof.siblings.empty()) return ProofMap(std::move(entries));
  // Positions past the last sibling get no entry: they are not kept.
  std::pmr::vector<SiblingPosition> positions(memory);
  sibling_positions(proof.leaf_indices, leaf_count(padded_len), padded_len,
                    proof.siblings.size(), positions);
  const std::size_t n = std::min(positions.size(), proof.siblings.size());
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries.push_back({positions[i].start, positions[i].end, proof.siblings[i]});
  }
  return ProofMap(std::move(entries));
}

// by_chunk_ holds (chunk number, leaf position) pairs in ascending order. Repeated chunks all stay
// in, so that chunk can notice them.
OpenedChunks::OpenedChunks(const MerkleProofView& proof, std::pmr::memory_resource* memory)
    : proof_(proof), by_chunk_(memory) {
  const std::size_t used = std::min(proof.leaves.size(), proof.leaf_indices.size());
  by_chunk_.reserve(used);
  for (std::size_t i = 0; i < used; ++i) by_chunk_.emplace_back(proof.leaf_indices[i], i);
  // Leaves usually arrive in chunk order.
  if (!std::is_sorted(by_chunk_.begin(), by_chunk_.end())) {
    std::sort(by_chunk_.begin(), by_chunk_.end());
  }
}

// Once this passes, the unchecked products of chunk number and kChunkLen in covering and copy_out
// cannot wrap.
void OpenedChunks::check_chunk_ranges() const {
  // Every used chunk's byte range must be expressible; the largest chunk number decides.
  if (!by_chunk_.empty()) checked_add(checked_mul(by_chunk_.back().first, kChunkLen), kChunkLen);
}

// Returns the half-open range of by_chunk_ entries whose chunks touch [offset, end). `end` must be
// above 0, or end - 1 wraps. With 1024-byte chunks, [1000, 2050) touches chunks 0 to 2. Position 0
// and SIZE_MAX in the search keys take in every repeat of the first and last chunk.
std::pair<std::size_t, std::size_t> OpenedChunks::overlapping(uint64_t offset, uint64_t end) const {
  const uint64_t first = offset / kChunkLen;
  const uint64_t last = (end - 1) / kChunkLen;
  auto lo = std::lower_bound(by_chunk_.begin(), by_chunk_.end(), std::pair(first, std::size_t{0}));
  auto hi = std::upper_bound(lo, by_chunk_.end(), std::pair(last, SIZE_MAX));
  return {std::size_t(lo - by_chunk_.begin()), std::size_t(hi - by_chunk_.begin())};
}

Result<std::pair<std::size_t, std::size_t>> OpenedChunks::covering(uint64_t offset,
                                                                   uint64_t end) const {
  const auto [lo, hi] = overlapping(offset, end);
  uint64_t covered = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    const uint64_t chunk_start = by_chunk_[i].first * kChunkLen;
    // Clamps the chunk to the requested range: for [1000, 2050), chunks 0, 1 and 2 add 24, 1024
    // and 2 bytes, together the 1050 asked for.
    covered += std::min(end, chunk_start + kChunkLen) - std::max(offset, chunk_start);
  }
  if (covered != end - offset) return Error(kNotCovered);
  return std::pair(lo, hi);
}

void OpenedChunks::copy_out(std::pair<std::size_t, std::size_t> pairs, uint64_t offset,
                            uint64_t end, uint8_t* out) const {
  for (std::size_t i = pairs.first; i < pairs.second; ++i) {
    const uint64_t chunk_start = by_chunk_[i].first * kChunkLen;
    const uint64_t from = std::max(offset, chunk_start);
    const uint64_t to = std::min(end, chunk_start + kChunkLen);
    // out[0] stands for byte `offset` of the data, so the first chunk may be read from its middle
    // and the last one cut short.
    std::memcpy(out + (from - offset),
                proof_.leaves[by_chunk_[i].second] + (from - chunk_start), to - from);
  }
}

Result<std::vector<uint8_t>> OpenedChunks::extract(uint64_t offset, uint64_t length) const {
  std::vector<uint8_t> out;
  TVX_TRY(extract_with(offset, length, [&](std::size_t n) {
    out.resize(n);
    return out.data();
  }));
  return out;
}

Status OpenedChunks::extract_to(uint64_t offset, std::span<uint8_t> out) const {
  // The callback can ignore the size, because `out` is exactly as long as the length passed in.
  return extract_with(offset, out.size(), [&](std::size_t) { return out.data(); });
}

Result<const uint8_t*> OpenedChunks::chunk(uint64_t x) const {
  checked_add(checked_mul(x, kChunkLen), kChunkLen);
  check_chunk_ranges();
  const auto [lo, hi] = overlapping(x * kChunkLen, x * kChunkLen + kChunkLen);
  // Exactly one leaf must open the chunk: none and several give the same error.
  if (hi - lo != 1) return Error(kNotCovered);
  return proof_.leaves[by_chunk_[lo].second];
}

// Returns a pointer from which chunks first to last can be read as one run, or null. Each must be
// opened once, by consecutive leaves that are adjacent in memory. Null may mean a missing chunk or
// merely scattered leaves. For a single chunk adjacency is not asked.
const uint8_t* OpenedChunks::chunks_in_order(uint64_t first, uint64_t last) const {
  const auto head = chunk(first);
  if (!head) return nullptr;
  // Chunk first is the one pair at `at`; chunk x, if opened once, is the pair right after x - 1.
  std::size_t at = overlapping(first * kChunkLen, first * kChunkLen + kChunkLen).first;
  const std::size_t leaf = by_chunk_[at].second;
  for (uint64_t x = first + 1; x <= last; ++x) {
    checked_add(checked_mul(x, kChunkLen), kChunkLen);
    ++at;
    const bool once = at < by_chunk_.size() && by_chunk_[at].first == x &&
                      (at + 1 == by_chunk_.size() || by_chunk_[at + 1].first != x);
    if (!once || by_chunk_[at].second != leaf + (x - first) || !proof_.leaves.adjacent()) {
      return nullptr;
    }
  }
  return *head;
}

Result<std::vector<uint8_t>> extract(const MerkleProofView& proof, uint64_t offset,
                                     uint64_t length) {
  return OpenedChunks(proof).extract(offset, length);
}

Result<b3::Bytes32> subtree_value(const OpenedChunks& leaves, const ProofMap& map,
                                  const b3::Bytes32& key, uint64_t start, uint64_t end) {
  SubtreePlan plan;
  // The whole range is planned first, so a missing chunk returns its error before evaluate runs.
  TVX_TRY(plan_subtree(plan, leaves, map, start, end));
  return plan.evaluate(TreeKey::keyed(key));
}

// Rebuilds the root from the leaves and siblings, or gives nullopt when their number does not fit
// the tree. The caller still has to compare the root with the expected one.
std::optional<b3::Bytes32> proof_root(const MerkleProofView& proof, const b3::Bytes32& key) {
  if (proof.leaf_indices.empty()) return std::nullopt;
  const TreeKey tree_key = TreeKey::keyed(key);
  std::vector<std::size_t> winner;
  std::vector<KnownNode> level = leaf_nodes(proof, tree_key, winner);

  uint64_t count = proof.num_leaves;
  if (count == 1) {
    if (!proof.siblings.empty() || level.empty() || level.front().index != 0) return std::nullopt;
    Chunk chunk;
    // BLAKE3 hashes a lone chunk with its root flag set, so the value from leaf_nodes is no use
    // here and the winning leaf's bytes are hashed again.
    std::memcpy(chunk.data(), proof.leaves[winner.front()], chunk.size());
    return chunk_root(tree_key, chunk);
  }

  SiblingCursor siblings(proof.siblings);
  // Stops at two nodes because the last merge is the root and needs parent_root. The count halves
  // rounding up, such as 5, 3, 2, and adding the remainder avoids the overflow that count + 1
  // could have.
  while (count > 2) {
    if (!next_known_level(level, count, siblings, tree_key)) return std::nullopt;
    count = count / 2 + count % 2;
  }
  auto known = [&](uint64_t index) -> const b3::Bytes32* {
    for (std::size_t i = 0; i < level.size() && level[i].index <= index; ++i) {
      if (level[i].index == index) return &level[i].value;
    }
    return nullptr;
  };
  // Left is settled before right, as both may draw on the siblings and the cursor's order decides
  // which gets which.
  const b3::Bytes32* left = known(0);
  if (!left) left = siblings.next();
  if (!left) return std::nullopt;
  const b3::Bytes32* right = known(1);
  if (!right) right = siblings.next();
  if (!right || !siblings.exhausted()) return std::nullopt;
  return parent_root(tree_key, *left, *right);
}

}  // namespace tvx
