/*
 * Hashes a byte stream as a tree of 1024-byte chunks, either whole or for one aligned subtree. For
 * the whole stream, the chunk values are computed in batches, then paired level by level until at
 * most two nodes remain, and a separate last step applies ROOT. The commitment keeps just the
 * current level while the full tree stores each one, but both use the same helpers and reach the
 * same root. A subtree is instead split recursively into a plan, which is evaluated at the end and
 * never gets ROOT.
 */
#include "core/chunk_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/blake3_batch.h"
#include "core/fault.h"
#include "core/subtree_plan.h"

namespace tvx {

namespace {

constexpr uint64_t kChunkLen = b3::kChunkLen;
// Chunks handed to the batch routine per call, so the input list stays small for big streams.
constexpr uint64_t kChunksPerBatch = 1024;

// The chunks of a stream as the tree sees them: whole chunks straight from the stream, the
// short last one from a zero-padded copy.
class PaddedChunks {
 public:
  // Keeps a view of the stream, not a copy, so the stream must outlive this object. A 2500-byte
  // stream counts 3 chunks: the tail is 452 bytes, copied from offset 2048 into the zeroed last
  // chunk.
  explicit PaddedChunks(std::span<const uint8_t> stream)
      : stream_(stream), count_(leaf_count(stream.size())) {
    const uint64_t tail = stream.size() % kChunkLen;
    if (tail != 0) std::memcpy(last_.data(), stream.data() + stream.size() - tail, tail);
  }

  uint64_t count() const { return count_; }
  bool short_last() const { return stream_.size() % kChunkLen != 0; }

  // The pointer has 1024 readable bytes behind it for any i below count(); i itself is not
  // checked. Reading a short last chunk straight from the stream would run past its end.
  const uint8_t* chunk(uint64_t i) const {
    if (i + 1 == count_ && short_last()) return last_.data();
    return stream_.data() + i * kChunkLen;
  }

  Chunk copy(uint64_t i) const {
    Chunk c;
    std::memcpy(c.data(), chunk(i), kChunkLen);
    return c;
  }

 private:
  std::span<const uint8_t> stream_;
  uint64_t count_;
  Chunk last_{};
};

std::vector<b3::Bytes32> leaf_level(const TreeKey& key, const PaddedChunks& chunks) {
  std::vector<b3::Bytes32> level(chunks.count());
  std::vector<b3::ChunkInput> inputs;
  for (uint64_t begin = 0; begin < chunks.count(); begin += kChunksPerBatch) {
    const uint64_t end = std::min(chunks.count(), begin + kChunksPerBatch);
    inputs.clear();
    for (uint64_t i = begin; i < end; ++i) {
      // The counter is the chunk's index in the whole stream, not in the batch, so batch
      // boundaries do not affect the values. Root is left false, even for a stream of one chunk.
      inputs.push_back(
          {.bytes = chunks.chunk(i), .counter = i, .key = key.words, .flags = key.flags});
    }
    b3::chunk_cvs(inputs, std::span(level).subspan(begin, end - begin));
  }
  return level;
}

std::vector<b3::Bytes32> next_level(const TreeKey& key, const std::vector<b3::Bytes32>& level) {
  const std::size_t pairs = level.size() / 2;
  std::vector<b3::ParentInput> inputs(pairs);
  // Nodes 2u and 2u + 1 lie next to each other: together they are the parent's 64-byte block.
  for (std::size_t u = 0; u < pairs; ++u) {
    inputs[u] = {.block = level[2 * u].data(), .key = key.words, .flags = key.flags};
  }
  // One slot per pair, plus one for an odd node: 5 nodes become 3, and 3 become 2.
  std::vector<b3::Bytes32> out(pairs + level.size() % 2);
  b3::parent_cvs(inputs, std::span(out).first(pairs));
  // Passing the odd node up unhashed keeps left subtrees full, the same shape subtree_split
  // produces.
  if (level.size() % 2 != 0) out.back() = level.back();
  return out;
}

b3::Bytes32 root_of(const TreeKey& key, const PaddedChunks& chunks,
                    const std::vector<b3::Bytes32>& last_level) {
  // A lone chunk's leaf value was made without ROOT and cannot be turned into the root, so its
  // bytes are hashed again. The level must not be empty; callers return early for an empty stream.
  if (last_level.size() == 1) return chunk_root(key, chunks.copy(0));
  return parent_root(key, last_level[0], last_level[1]);
}

b3::Bytes32 one_chunk(const TreeKey& key, const uint8_t* bytes, uint64_t counter, bool root) {
  const b3::ChunkInput input{
      .bytes = bytes, .counter = counter, .key = key.words, .flags = key.flags, .root = root};
  b3::Bytes32 out;
  b3::chunk_cvs(std::span(&input, 1), std::span(&out, 1));
  return out;
}

b3::Bytes32 one_parent(const TreeKey& key, const b3::Bytes32& left, const b3::Bytes32& right,
                       uint8_t flags) {
  uint8_t block[b3::kBlockLen];
  std::memcpy(block, left.data(), left.size());
  std::memcpy(block + left.size(), right.data(), right.size());
  const b3::ParentInput input{.block = block, .key = key.words, .flags = flags};
  b3::Bytes32 out;
  b3::parent_cvs(std::span(&input, 1), std::span(&out, 1));
  return out;
}

// Adds the nodes in post-order. add_parent takes no operands, so this order is what ties a parent
// to its two children. For [0, 3072) the split is at 2048, giving chunk 0, chunk 1, parent, chunk
// 2, parent.
void plan_range(SubtreePlan& plan, const PaddedChunks& chunks, uint64_t a, uint64_t b) {
  check_subtree(a, b);
  if (b - a == kChunkLen) {
    plan.add_chunk(chunks.chunk(a / kChunkLen), a / kChunkLen);
    return;
  }
  const uint64_t c = subtree_split(a, b);
  plan_range(plan, chunks, a, c);
  plan_range(plan, chunks, c, b);
  plan.add_parent();
}

}  // namespace

TreeKey TreeKey::keyed(const b3::Bytes32& key) {
  return {.words = b3::words_from_bytes(key), .flags = b3::kKeyedHash};
}

TreeKey TreeKey::plain() { return {.words = b3::iv(), .flags = 0}; }

uint64_t leaf_count(uint64_t stream_len) {
  // Rounds up without adding to the length first, which could overflow near the top of the range.
  return stream_len / kChunkLen + (stream_len % kChunkLen != 0);
}

b3::Bytes32 chunk_cv(const TreeKey& key, const Chunk& chunk, uint64_t counter) {
  return one_chunk(key, chunk.data(), counter, false);
}

b3::Bytes32 chunk_root(const TreeKey& key, const Chunk& chunk) {
  // The counter is 0 because a chunk that is the root is the only chunk of its tree.
  return one_chunk(key, chunk.data(), 0, true);
}

b3::Bytes32 parent_cv(const TreeKey& key, const b3::Bytes32& left, const b3::Bytes32& right) {
  return one_parent(key, left, right, key.flags);
}

b3::Bytes32 parent_root(const TreeKey& key, const b3::Bytes32& left, const b3::Bytes32& right) {
  return one_parent(key, left, right, key.flags | b3::kRoot);
}

void check_subtree(uint64_t a, uint64_t b) {
  if (a % kChunkLen != 0) {
    fault(fmt::format("subtree [{}, {}) does not start on a chunk boundary", a, b));
  }
  // Must come before the subtractions below, which would wrap around for b < a.
  if (b <= a) fault(fmt::format("subtree [{}, {}) holds no bytes", a, b));
  if ((b - a) % kChunkLen != 0) {
    fault(fmt::format("subtree [{}, {}) is not a whole number of chunks", a, b));
  }
  const uint64_t chunk = a / kChunkLen;
  // Chunk 0 is exempt, as it may start a subtree of any size and counting the trailing zeros of 0
  // is undefined. Chunk 6 has one trailing zero bit, so a subtree there holds at most 2 chunks;
  // one at chunk 4 holds at most 4.
  if (chunk != 0 && (b - a) / kChunkLen > (uint64_t{1} << __builtin_ctzll(chunk))) {
    fault(fmt::format("subtree [{}, {}) is larger than a subtree at chunk {} can be", a, b, chunk));
  }
}

uint64_t subtree_split(uint64_t a, uint64_t b) {
  if (b <= a || b - a <= kChunkLen) {
    fault(fmt::format("subtree [{}, {}) has no split", a, b));
  }
  // Subtracting 1 makes an exact power of two split in half instead of at b: a length of 4096
  // gives 2048, while 5120 gives 4096. The check above keeps the argument of the bit count above
  // zero.
  return a + (uint64_t{1} << (63 - __builtin_clzll(b - a - 1)));
}

b3::Bytes32 range_cv(const TreeKey& key, std::span<const uint8_t> stream, uint64_t a, uint64_t b) {
  const PaddedChunks chunks(stream);
  // The limit is the padded length, so a 2500-byte stream accepts b up to 3072. It is tested here
  // because chunk() does no bounds check; plan_range checks the alignment and order of a and b
  // before it reads a chunk.
  if (b > checked_mul(chunks.count(), kChunkLen)) {
    fault(fmt::format("subtree [{}, {}) lies beyond the {} chunks of the stream", a, b,
                      chunks.count()));
  }
  SubtreePlan plan;
  plan_range(plan, chunks, a, b);
  return plan.evaluate(key);
}

ChunkTree build_chunk_tree(const TreeKey& key, std::span<const uint8_t> stream) {
  ChunkTree tree;
  const PaddedChunks chunks(stream);
  // Returns before root_of, which needs at least one node.
  if (chunks.count() == 0) return tree;
  tree.levels.push_back(leaf_level(key, chunks));
  while (tree.levels.back().size() > 2) tree.levels.push_back(next_level(key, tree.levels.back()));
  // The root is held apart from the levels, whose nodes are all computed without ROOT.
  tree.root = root_of(key, chunks, tree.levels.back());
  return tree;
}

b3::Bytes32 commit(const TreeKey& key, std::span<const uint8_t> stream) {
  const PaddedChunks chunks(stream);
  if (chunks.count() == 0) return {};
  // Each pass replaces the level with its parents, so memory peaks near the leaves instead of
  // holding the whole tree.
  std::vector<b3::Bytes32> level = leaf_level(key, chunks);
  while (level.size() > 2) level = next_level(key, level);
  return root_of(key, chunks, level);
}

b3::Bytes32 commit(const b3::Bytes32& key, std::span<const uint8_t> stream) {
  return commit(TreeKey::keyed(key), stream);
}

}  // namespace tvx
