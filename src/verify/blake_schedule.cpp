// Sorting a Blake program's entries into chunk chains and levels while checking them.
#include "verify/blake_schedule.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>

#include "core/fault.h"
#include "verify/arena_array.h"

namespace tvx::blake_detail {
namespace {

constexpr std::size_t kLast = kChunkSteps - 1;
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

// Sixteen entries of one message node each that form a chunk chain without ROOT.
bool is_chunk_chain(const BlakeNode* n) {
  for (std::size_t i = 0; i < kChunkSteps; ++i) {
    const BlakeNode& node = n[i];
    if (node.strip_chunk || node.kind == NodeKind::kParent || node.flags != chain_flags(i) ||
        node.block_len != 64 || node.counter_low != n[0].counter_low ||
        node.counter_high != n[0].counter_high || node.start_from_key != (i == 0) ||
        (i < kLast && marked(node))) {
      return false;
    }
  }
  return true;
}

// A strip-chunk entry the chunk batch computes exactly: strip steps of whole blocks, the last
// plainly keyed with CHUNK_END and perhaps ROOT.
bool batches_as_chunk(const BlakeNode& entry) {
  return (entry.kind == NodeKind::kStripA || entry.kind == NodeKind::kStripB) &&
         entry.block_len == 64 && (entry.flags & ~b3::kRoot) == kLastFlags;
}

bool is_block_chain(const BlakeNode* n) {
  if (n[0].index > UINT64_MAX - kLast) return false;
  for (std::size_t i = 0; i < kChunkSteps; ++i) {
    if (n[i].kind != NodeKind::kProofBlock || n[i].index != n[0].index + i) return false;
  }
  return true;
}

// The 1024 bytes of a strip-chunk entry, with the fault its first failing step would meet:
// the strip index, then words outside the strip (the same for every step).
const uint8_t* checked_strip_chunk(const BlakeNode& entry, const StripSet& strips) {
  const auto& list = entry.kind == NodeKind::kStripA ? strips.a : strips.b;
  const Strip& strip = list[checked_index(entry.index, list.size())];
  if (entry.offset > strip.size() || strip.size() - entry.offset < b3::kChunkLen) {
    fault("strip word outside its strip");
  }
  return strip.data() + entry.offset;
}

// Checks the sixteen nodes of the chain at node `first` as one after another would be checked,
// and returns its 1024 bytes where they lie whole in the proof blocks.
const uint8_t* checked_chain(const BlakeNode* n, std::size_t first,
                             std::span<const std::array<uint8_t, 64>> blocks,
                             const StripSet& strips,
                             std::span<const b3::Bytes32> chaining_values) {
  if (is_block_chain(n) && n[0].index < blocks.size() &&
      blocks.size() - n[0].index >= kChunkSteps) {
    return blocks[n[0].index].data();
  }
  for (std::size_t i = 0; i < kChunkSteps; ++i) {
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

// The chain among `chunks` (ordered by first node) that holds node `position`.
std::size_t chain_holding(std::span<const ChunkChain> chunks, std::size_t position) {
  auto it = std::upper_bound(chunks.begin(), chunks.end(), position,
                             [](std::size_t p, const ChunkChain& c) { return p < c.first; });
  return std::size_t(std::prev(it) - chunks.begin());
}

// Chains of one-node entries whose inner outputs a parent reads run node by node with the
// rest.
void run_node_by_node(std::pmr::vector<ChunkChain>& chunks, std::pmr::vector<Step>& rest,
                      std::pmr::vector<std::size_t>& chains, uint8_t* place) {
  std::pmr::memory_resource* memory = chunks.get_allocator().resource();
  std::sort(chains.begin(), chains.end());
  chains.erase(std::unique(chains.begin(), chains.end()), chains.end());
  std::pmr::vector<Step> steps(memory);
  std::pmr::vector<ChunkChain> kept(memory);
  std::size_t next = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (next < chains.size() && chains[next] == c) {
      for (std::size_t i = 0; i < kChunkSteps; ++i) {
        steps.push_back({chunks[c].entry + i, chunks[c].first + i});
      }
      std::fill_n(place + chunks[c].first, kChunkSteps, kUnleveled);
      ++next;
    } else {
      kept.push_back(chunks[c]);
    }
  }
  chunks = std::move(kept);
  std::pmr::vector<Step> merged(rest.size() + steps.size(), memory);
  std::merge(rest.begin(), rest.end(), steps.begin(), steps.end(), merged.begin());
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
bool set_levels(const BlakeProgram& program, std::span<const Step> rest, uint8_t* place) {
  for (const Step& step : rest) {
    const unsigned below = highest_read(program.entries[step.entry], step.node, place);
    if (below >= kDeepest) return false;
    place[step.node] = uint8_t(below + 1);
  }
  return true;
}

// The checking pass in node order: the chains, the entries outside them, the marks, and each
// node's place. Faults as the first failing node would.
void scan(const BlakeProgram& program, const StripSet& strips,
          std::span<const std::array<uint8_t, 64>> blocks,
          std::span<const b3::Bytes32> chaining_values, uint8_t* place, Schedule& s,
          std::pmr::vector<Step>& rest) {
  const std::span<const BlakeNode> entries = program.entries;
  std::pmr::vector<ChunkChain>& chunks = s.chunks;
  std::size_t j = 0;
  for (std::size_t e = 0; e < entries.size();) {
    const BlakeNode& entry = entries[e];
    if (entry.strip_chunk) {
      if (!batches_as_chunk(entry)) {
        s.write_out = true;
        return;
      }
      // Filled where it is stored: a chain assembled in parts is slow to copy.
      ChunkChain& chain = chunks.emplace_back();
      chain.entry = e;
      chain.first = j;
      chain.counter = entry.counter();
      chain.message = checked_strip_chunk(entry, strips);
      chain.root = (entry.flags & b3::kRoot) != 0;
      s.marks.note(entry, j + kLast);
    } else if (entries.size() - e >= kChunkSteps && is_chunk_chain(&entry)) {
      ChunkChain& chain = chunks.emplace_back();
      chain.entry = e;
      chain.first = j;
      chain.counter = entry.counter();
      chain.message = checked_chain(&entry, j, blocks, strips, chaining_values);
      s.marks.note(entries[e + kLast], j + kLast);
      e += kLast;
    } else {
      if (!passes_as_parent(entry, j, chaining_values.size())) {
        check_node(entry, strips, blocks, chaining_values, j);
      }
      s.marks.note(entry, j);
      rest.push_back({e, j});
      ++e;
      ++j;
      continue;
    }
    std::fill_n(place + j, kLast, kInner);
    place[j + kLast] = 0;
    ++e;
    j += kChunkSteps;
  }
  s.node_count = j;
}

}  // namespace

Schedule schedule(const BlakeProgram& program, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values, std::pmr::memory_resource* memory) {
  Schedule s(memory);
  // Room for every entry being a strip chunk; only the places of nodes are written.
  ArenaArray<uint8_t> place(checked_mul(program.entries.size(), kChunkSteps), memory);
  std::pmr::vector<Step> rest(memory);  // entries outside chains, in node order
  s.chunks.reserve(program.entries.size() / 2);
  rest.reserve(program.entries.size() / 2 + kChunkSteps);
  scan(program, strips, blocks, chaining_values, place.data(), s, rest);
  if (s.write_out) return s;

  // Levels in node order. A chain whose inner output a parent reads has its nodes run one by
  // one, and its levels set again; when it is a strip-chunk entry the node list is written out.
  std::pmr::vector<std::size_t> read_inside(memory);
  bool deep = false;
  for (const Step& step : rest) {
    const BlakeNode& node = program.entries[step.entry];
    const unsigned below = highest_read(node, step.node, place.data());
    if (below == kInner) {
      for (const ChildRef& c : {node.left(), node.right()}) {
        if (c.external || place[c.index] != kInner) continue;
        const std::size_t chain = chain_holding(s.chunks, c.index);
        if (program.entries[s.chunks[chain].entry].strip_chunk) {
          s.write_out = true;
          return s;
        }
        read_inside.push_back(chain);
      }
    }
    deep |= below >= kDeepest;
    place[step.node] = uint8_t(std::min<unsigned>(below + 1, kDeepest));
  }
  if (!read_inside.empty()) {
    run_node_by_node(s.chunks, rest, read_inside, place.data());
    deep = !set_levels(program, rest, place.data());
  }
  if (deep) {
    // One node a level, in node order.
    s.later = std::move(rest);
    s.level_bounds.resize(s.later.size() + 1);
    std::iota(s.level_bounds.begin(), s.level_bounds.end(), std::size_t{0});
    return s;
  }

  // Counting sort by level, node order kept inside a level.
  std::pmr::vector<std::size_t> bounds(std::size_t(kDeepest) + 1, 0, memory);
  for (const Step& step : rest) ++bounds[place[step.node]];
  while (bounds.size() > 1 && bounds.back() == 0) bounds.pop_back();
  std::partial_sum(bounds.begin(), bounds.end(), bounds.begin());
  std::array<std::size_t, std::size_t(kDeepest) + 1> next;
  std::copy(bounds.begin(), bounds.end() - 1, next.begin());
  s.later.resize(rest.size());
  for (const Step& step : rest) s.later[next[place[step.node] - 1]++] = step;
  s.level_bounds = std::move(bounds);
  return s;
}

}  // namespace tvx::blake_detail
