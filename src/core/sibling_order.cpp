#include "core/sibling_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/fault.h"

namespace tvx {
namespace {

// Room for n chunk numbers from a memory resource, unwritten: a level touches only what it uses.
class LevelRoom {
 public:
  LevelRoom(std::size_t n, std::pmr::polymorphic_allocator<uint64_t> memory)
      : memory_(memory), n_(n), data_(memory_.allocate(n)) {}
  ~LevelRoom() { memory_.deallocate(data_, n_); }
  LevelRoom(const LevelRoom&) = delete;
  LevelRoom& operator=(const LevelRoom&) = delete;

  uint64_t* data() { return data_; }

 private:
  std::pmr::polymorphic_allocator<uint64_t> memory_;
  std::size_t n_;
  uint64_t* data_;
};

}  // namespace

std::vector<SiblingPosition> sibling_positions(std::span<const uint64_t> opened,
                                               uint64_t num_leaves, uint64_t padded_len,
                                               std::size_t max_positions) {
  std::pmr::vector<SiblingPosition> out;
  sibling_positions(opened, num_leaves, padded_len, max_positions, out);
  return {out.begin(), out.end()};
}

void sibling_positions(std::span<const uint64_t> opened, uint64_t num_leaves,
                       uint64_t padded_len, std::size_t max_positions,
                       std::pmr::vector<SiblingPosition>& out) {
  out.clear();
  // Two buffers for every level: levels can be many and long.
  LevelRoom known_storage(opened.size(), out.get_allocator());
  LevelRoom parents_storage(opened.size(), out.get_allocator());
  uint64_t* known_at = known_storage.data();
  uint64_t* parents_at = parents_storage.data();
  std::copy(opened.begin(), opened.end(), known_at);
  // Opened chunks usually arrive in order.
  if (!std::is_sorted(known_at, known_at + opened.size())) {
    std::sort(known_at, known_at + opened.size());
  }
  std::span<const uint64_t> known(
      known_at, std::size_t(std::unique(known_at, known_at + opened.size()) - known_at));

  // A range of level g ends below (t + 2) * 1024 * 2^g <= (largest opened + 2 * num_leaves) *
  // 1024, as levels go on only while 2^g < num_leaves. When that fits in 64 bits no position can
  // fault, and the order stops once the kept positions are all there.
  const unsigned __int128 reach =
      (unsigned __int128)(known.empty() ? 0 : known.back()) + 2 * (unsigned __int128)num_leaves;
  const bool may_fault = reach * b3::kChunkLen > UINT64_MAX;

  // Each known chunk completes at most one sibling per level; a long order grows past the
  // reservation rather than reserving for every level it might reach.
  constexpr uint64_t kReservedAtMost = 4096;
  out.reserve(std::min({uint64_t(max_positions), kReservedAtMost,
                        known.size() * uint64_t(std::bit_width(num_leaves))}));
  uint64_t h = num_leaves;
  uint64_t size = b3::kChunkLen;
  for (uint32_t level = 0; h > 1 && !known.empty(); ++level) {
    std::size_t parents = 0;
    for (std::size_t i = 0; i < known.size(); ++i) {
      const uint64_t t = known[i];
      // `known` is sorted and distinct, so t's partner is known only as its direct neighbour.
      bool needed;
      uint64_t s;
      if (t % 2 == 1) {
        s = t - 1;
        needed = !(i > 0 && known[i - 1] == s);
      } else {
        s = t + 1;
        needed = !(i + 1 < known.size() && known[i + 1] == s) && s < h;
      }
      if (needed) {
        if (out.size() == max_positions && !may_fault) return;
        const uint64_t start = checked_mul(s, size);
        const uint64_t end = std::min(checked_mul(checked_add(s, 1), size), padded_len);
        if (out.size() < max_positions) {
          out.push_back({.level = level, .node = s, .start = start, .end = end});
        }
      }
      if (parents == 0 || parents_at[parents - 1] != t / 2) parents_at[parents++] = t / 2;
    }
    known = {parents_at, parents};
    std::swap(known_at, parents_at);
    h = h / 2 + h % 2;
    if (h > 1 && !known.empty()) size = checked_mul(size, 2);
  }
}

Result<MerkleProof> open_chunks(const ChunkTree& tree, std::span<const uint8_t> stream,
                                std::span<const uint64_t> chunks) {
  const uint64_t count = leaf_count(stream.size());
  if (count != (tree.levels.empty() ? 0 : tree.levels.front().size())) {
    fault("the chunk tree is not the stream's");
  }
  std::vector<uint64_t> opened(chunks.begin(), chunks.end());
  std::sort(opened.begin(), opened.end());
  opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
  if (!opened.empty() && opened.back() >= count) {
    return Error(
        fmt::format("chunk {} is beyond the {} chunks of the stream", opened.back(), count));
  }

  MerkleProof proof;
  proof.num_leaves = count;
  proof.root = tree.root;
  proof.leaf_indices = opened;
  proof.leaves.resize(opened.size());
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const uint64_t offset = opened[i] * b3::kChunkLen;
    const std::size_t n = std::min<uint64_t>(b3::kChunkLen, stream.size() - offset);
    proof.leaves[i].fill(0);
    std::memcpy(proof.leaves[i].data(), stream.data() + offset, n);
  }
  for (const SiblingPosition& s : sibling_positions(opened, count, count * b3::kChunkLen)) {
    proof.siblings.push_back(tree.levels[s.level][s.node]);
  }
  return proof;
}

}  // namespace tvx
