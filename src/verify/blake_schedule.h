#pragma once
// The order in which the batched evaluation runs a Blake program: whole chunk chains through
// the SIMD hasher first, then every other node level by level, each level's parents in one
// batch. Any order that runs a node after the nodes it reads gives the same outputs; faults come
// only from the checks, which run first and in node order.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "verify/blake_evaluate_detail.h"
#include "verify/blake_program.h"

namespace tvx::blake_detail {

inline constexpr std::size_t kChunkBlocks = b3::kChunkLen / b3::kBlockLen;

// Sixteen message nodes of one counter, key-started, without ROOT, whose inner outputs nothing
// reads: one whole chunk. Its output is that of its last node.
struct ChunkChain {
  std::size_t first = 0;
  uint64_t counter = 0;
  const uint8_t* message = nullptr;  // its 1024 bytes where they lie whole, else null
};

struct Schedule {
  std::vector<ChunkChain> chunks;
  // Every other node, by level: a node is one level above the highest node it reads, and
  // chunk chains are level 0. Level l >= 1 is later[level_bounds[l - 1] .. level_bounds[l]).
  std::vector<std::size_t> later;
  std::vector<std::size_t> level_bounds;
  MarkedNodes marks;
};

// Nodes per task of the checking pass: some 240 chains, 240 KiB to hash, which outweighs
// waking a worker on a busy machine.
inline constexpr std::size_t kNodesPerTask = 4096;

// Checks every node with the faults one node after another would meet, and sorts the nodes
// into chunk chains and levels. The pass runs in segments on the worker pool; `found` gets
// each segment's chains as soon as they are checked, and may be called for chains a later
// fault makes moot, or that run node by node in the end.
Schedule schedule(const BlakeProgram& program, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values,
                  const std::function<void(std::span<const ChunkChain>)>& found);

}  // namespace tvx::blake_detail
