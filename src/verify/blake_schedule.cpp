// Sorting a Blake program's nodes into chunk chains and levels while checking them.
#include "verify/blake_schedule.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>

namespace tvx::blake_detail {
namespace {

constexpr std::size_t kLast = kChunkBlocks - 1;
constexpr uint8_t kFirstFlags = b3::kKeyedHash | b3::kChunkStart;
constexpr uint8_t kLastFlags = b3::kKeyedHash | b3::kChunkEnd;

static_assert(sizeof(std::array<uint8_t, 64>) == b3::kBlockLen,
              "consecutive proof blocks are consecutive bytes");

bool marked(const BlakeNode& node) {
  return node.is_hash_a || node.is_hash_b || node.is_hash_routing;
}

uint8_t chain_flags(std::size_t i) {
  return i == 0 ? kFirstFlags : i == kLast ? kLastFlags : uint8_t(b3::kKeyedHash);
}

bool is_chunk_chain(const BlakeNode* n) {
  for (std::size_t i = 0; i < kChunkBlocks; ++i) {
    const BlakeNode& node = n[i];
    if (node.kind == NodeKind::kParent || node.flags != chain_flags(i) || node.block_len != 64 ||
        node.counter_low != n[0].counter_low || node.counter_high != n[0].counter_high ||
        node.start_from_key != (i == 0) || (i < kLast && marked(node))) {
      return false;
    }
  }
  return true;
}

// The eight bytes of a node from `from` on, as one word; they must all be bytes of fields.
uint64_t word_at(const BlakeNode& node, std::size_t from) {
  uint64_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&node) + from, sizeof word);
  return word;
}

// Counter, kind, flags, block length, start and the three marks lie in bytes 16..28 without a
// gap: two overlapping words cover them, and the padding after the last field stays unread.
constexpr std::size_t kFieldsFrom = offsetof(BlakeNode, counter_low);
constexpr std::size_t kSecondWord = offsetof(BlakeNode, is_hash_routing) + 1 - 8;
static_assert(offsetof(BlakeNode, counter_high) == kFieldsFrom + 4 &&
              offsetof(BlakeNode, kind) == kFieldsFrom + 6 &&
              offsetof(BlakeNode, flags) == kFieldsFrom + 7 &&
              offsetof(BlakeNode, block_len) == kFieldsFrom + 8 &&
              offsetof(BlakeNode, start_from_key) == kFieldsFrom + 9 &&
              offsetof(BlakeNode, is_hash_a) == kFieldsFrom + 10 &&
              offsetof(BlakeNode, is_hash_b) == kFieldsFrom + 11 &&
              kSecondWord == kFieldsFrom + 5);

// A chain over one strip as the walk emits it: each node is the first with its offset one
// block further on and the flags, start and marks of its place. The second and the last node
// are compared field by field; the ones between must equal the second a word at a time, which
// keeps the common case cheap. Any other chain is left to is_chunk_chain. The children's
// external bits mean nothing to a message node and are not compared.
bool is_strip_chain(const BlakeNode* n) {
  const BlakeNode& head = n[0];
  if ((head.kind != NodeKind::kStripA && head.kind != NodeKind::kStripB) ||
      head.flags != kFirstFlags || head.block_len != 64 || !head.start_from_key ||
      marked(head) || head.offset > UINT64_MAX - kLast * b3::kBlockLen) {
    return false;
  }
  auto follows = [&](const BlakeNode& node, std::size_t i) {
    return node.kind == head.kind && node.index == head.index &&
           node.offset == head.offset + i * b3::kBlockLen &&
           node.counter_low == head.counter_low && node.counter_high == head.counter_high &&
           node.flags == chain_flags(i) && node.block_len == 64 && !node.start_from_key &&
           (i == kLast || !marked(node));
  };
  if (!follows(n[1], 1) || !follows(n[kLast], kLast)) return false;
  const uint64_t first = word_at(n[1], kFieldsFrom), second = word_at(n[1], kSecondWord);
  uint64_t difference = 0;
  for (std::size_t i = 2; i < kLast; ++i) {
    const BlakeNode& node = n[i];
    difference |= (node.index ^ head.index) | (node.offset ^ (head.offset + i * b3::kBlockLen)) |
                  (word_at(node, kFieldsFrom) ^ first) | (word_at(node, kSecondWord) ^ second);
  }
  return difference == 0;
}

bool is_block_chain(const BlakeNode* n) {
  if (n[0].index > UINT64_MAX - kLast) return false;
  for (std::size_t i = 0; i < kChunkBlocks; ++i) {
    if (n[i].kind != NodeKind::kProofBlock || n[i].index != n[0].index + i) return false;
  }
  return true;
}

// Checks the sixteen nodes of the chain at `first` as one after another would be checked, and
// returns its 1024 bytes where they lie whole. When a chain's first and last pieces are inside
// their list, every piece between is: only then are the nodes' own checks skipped.
const uint8_t* checked_chain(const BlakeNode* n, bool strip_chain, std::size_t first,
                             const StripSet& strips,
                             std::span<const std::array<uint8_t, 64>> blocks,
                             std::span<const b3::Bytes32> chaining_values) {
  if (strip_chain) {
    const auto& list = n[0].kind == NodeKind::kStripA ? strips.a : strips.b;
    if (n[0].index < list.size()) {
      const Strip& strip = list[n[0].index];
      if (strip.size() >= b3::kChunkLen && n[0].offset <= strip.size() - b3::kChunkLen) {
        return strip.data() + n[0].offset;
      }
    }
  } else if (is_block_chain(n)) {
    if (n[0].index < blocks.size() && blocks.size() - n[0].index >= kChunkBlocks) {
      return blocks[n[0].index].data();
    }
  }
  for (std::size_t i = 0; i < kChunkBlocks; ++i) {
    check_node(n[i], strips, blocks, chaining_values, first + i);
  }
  return nullptr;
}

// What a node is to the schedule, a byte per node: an inner node of a chain, or its level.
constexpr uint8_t kInner = 0xFF;
constexpr uint8_t kDeepest = kInner - 1;  // deeper programs run in node order
constexpr uint8_t kUnleveled = 1;         // a node outside chains before its level is set

// A parent that check_node would pass, told without a call: most nodes outside chains.
bool passes_as_parent(const BlakeNode& node, std::size_t j, std::size_t chaining_values) {
  return node.kind == NodeKind::kParent &&
         node.index < (node.left_external ? chaining_values : j) &&
         node.offset < (node.right_external ? chaining_values : j) && node.block_len <= 64 &&
         (node.start_from_key || j > 0);
}

// The chain among `chunks` (ordered by first node) that holds `position`.
std::size_t chain_holding(const std::vector<ChunkChain>& chunks, std::size_t position) {
  auto it = std::upper_bound(chunks.begin(), chunks.end(), position,
                             [](std::size_t p, const ChunkChain& c) { return p < c.first; });
  return std::size_t(std::prev(it) - chunks.begin());
}

// Chains whose inner outputs a parent reads run node by node with the rest.
void run_node_by_node(std::vector<ChunkChain>& chunks, std::vector<std::size_t>& rest,
                      std::vector<std::size_t> chains, uint8_t* place) {
  std::sort(chains.begin(), chains.end());
  chains.erase(std::unique(chains.begin(), chains.end()), chains.end());
  std::vector<std::size_t> nodes;
  std::vector<ChunkChain> kept;
  std::size_t next = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (next < chains.size() && chains[next] == c) {
      for (std::size_t i = 0; i < kChunkBlocks; ++i) nodes.push_back(chunks[c].first + i);
      std::fill_n(place + chunks[c].first, kChunkBlocks, kUnleveled);
      ++next;
    } else {
      kept.push_back(chunks[c]);
    }
  }
  chunks = std::move(kept);
  std::vector<std::size_t> merged(rest.size() + nodes.size());
  std::merge(rest.begin(), rest.end(), nodes.begin(), nodes.end(), merged.begin());
  rest = std::move(merged);
}

// The highest place among the nodes node j outside chains reads: kInner when it reads a
// chain's inner node. Its level is one above.
unsigned highest_read(const BlakeNode& node, std::size_t j, const uint8_t* place) {
  unsigned below = node.start_from_key ? 0 : place[j - 1];
  if (node.kind == NodeKind::kParent) {
    if (!node.left_external) below = std::max<unsigned>(below, place[node.index]);
    if (!node.right_external) below = std::max<unsigned>(below, place[node.offset]);
  }
  return below;
}

// Sets the level of every node outside chains, in node order; false when one would pass
// kDeepest. Every node such a node reads is a chain's last node or an earlier node outside
// chains.
bool set_levels(const std::vector<BlakeNode>& nodes, const std::vector<std::size_t>& rest,
                uint8_t* place) {
  for (std::size_t j : rest) {
    const unsigned below = highest_read(nodes[j], j, place);
    if (below >= kDeepest) return false;
    place[j] = uint8_t(below + 1);
  }
  return true;
}

// The checking pass over nodes [begin, end): the chains that start there, the other nodes,
// the marks, and the first fault met, which ends the segment.
struct Segment {
  std::vector<ChunkChain> chunks;
  std::vector<std::size_t> rest;
  MarkedNodes marks;
  std::exception_ptr fault;
};

void scan(const std::vector<BlakeNode>& nodes, std::size_t begin, std::size_t end,
          const StripSet& strips, std::span<const std::array<uint8_t, 64>> blocks,
          std::span<const b3::Bytes32> chaining_values, uint8_t* place, Segment& out) {
  const std::size_t count = nodes.size();
  // Chains cannot overlap, as only a chain's first node starts from the key: a chain that
  // starts before `begin` and reaches into the segment belongs to the segment before.
  std::size_t j = begin;
  for (std::size_t p = begin - std::min(begin, kLast); p < begin; ++p) {
    if (count - p >= kChunkBlocks && is_chunk_chain(nodes.data() + p)) {
      j = p + kChunkBlocks;
      break;
    }
  }
  out.chunks.reserve((end - begin) / kChunkBlocks + 1);
  out.rest.reserve((end - begin) / kChunkBlocks + kChunkBlocks);
  try {
    while (j < end) {
      const BlakeNode* n = nodes.data() + j;
      if (count - j >= kChunkBlocks) {
        const bool strip_chain = is_strip_chain(n);
        if (strip_chain || is_chunk_chain(n)) {
          out.chunks.push_back(
              {j, n->counter(), checked_chain(n, strip_chain, j, strips, blocks, chaining_values)});
          out.marks.note(n[kLast], j + kLast);
          std::fill_n(place + j, kLast, kInner);
          place[j + kLast] = 0;
          j += kChunkBlocks;
          continue;
        }
      }
      if (!passes_as_parent(*n, j, chaining_values.size())) {
        check_node(*n, strips, blocks, chaining_values, j);
      }
      out.marks.note(*n, j);
      out.rest.push_back(j);
      ++j;
    }
  } catch (...) {
    out.fault = std::current_exception();
  }
}

}  // namespace

Schedule schedule(const BlakeProgram& program, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values,
                  const std::function<void(std::span<const ChunkChain>)>& found) {
  const std::vector<BlakeNode>& nodes = program.nodes;
  const std::size_t count = nodes.size();
  const auto place = std::make_unique_for_overwrite<uint8_t[]>(count);

  // Segments are checked on the worker pool and hand their chains on at once; the first fault
  // of the first segment that meets one is the first in node order.
  // One segment when the pool has one thread.
  const std::size_t threads =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  const std::size_t length = threads > 1 ? kNodesPerTask : std::max<std::size_t>(count, 1);
  std::vector<Segment> segments((count + length - 1) / length);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, segments.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const std::size_t begin = i * length;
                        scan(nodes, begin, std::min(count, begin + length), strips,
                             blocks, chaining_values, place.get(), segments[i]);
                        if (!segments[i].fault) found(segments[i].chunks);
                      }
                    });
  Schedule s;
  std::vector<std::size_t> rest;  // nodes outside chains, in node order
  s.chunks.reserve(count / kChunkBlocks);
  rest.reserve(count / kChunkBlocks + kChunkBlocks);
  for (Segment& segment : segments) {
    if (segment.fault) std::rethrow_exception(segment.fault);
    s.chunks.insert(s.chunks.end(), segment.chunks.begin(), segment.chunks.end());
    rest.insert(rest.end(), segment.rest.begin(), segment.rest.end());
    for (auto mark : {&MarkedNodes::a, &MarkedNodes::b, &MarkedNodes::routing}) {
      if (segment.marks.*mark) s.marks.*mark = segment.marks.*mark;
    }
  }

  // Levels in node order; a chain whose inner output a parent reads has its nodes run one by
  // one, and its levels set again.
  std::vector<std::size_t> read_inside;
  bool deep = false;
  for (std::size_t j : rest) {
    const BlakeNode& node = nodes[j];
    const unsigned below = highest_read(node, j, place.get());
    if (below == kInner) {
      for (const ChildRef& c : {node.left(), node.right()}) {
        if (!c.external && place[c.index] == kInner) {
          read_inside.push_back(chain_holding(s.chunks, c.index));
        }
      }
    }
    deep |= below >= kDeepest;
    place[j] = uint8_t(std::min<unsigned>(below + 1, kDeepest));
  }
  if (!read_inside.empty()) {
    run_node_by_node(s.chunks, rest, std::move(read_inside), place.get());
    deep = !set_levels(nodes, rest, place.get());
  }
  if (deep) {
    // One node a level, in node order.
    s.later = std::move(rest);
    s.level_bounds.resize(s.later.size() + 1);
    std::iota(s.level_bounds.begin(), s.level_bounds.end(), std::size_t{0});
    return s;
  }

  // Counting sort by level, node order kept inside a level.
  std::vector<std::size_t> bounds(std::size_t(kDeepest) + 1, 0);
  for (std::size_t j : rest) ++bounds[place[j]];
  while (bounds.size() > 1 && bounds.back() == 0) bounds.pop_back();
  std::partial_sum(bounds.begin(), bounds.end(), bounds.begin());
  std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
  s.later.resize(rest.size());
  for (std::size_t j : rest) s.later[next[place[j] - 1]++] = j;
  s.level_bounds = std::move(bounds);
  return s;
}

}  // namespace tvx::blake_detail
