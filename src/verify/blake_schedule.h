#pragma once
// The order in which the batched evaluation runs a Blake program: whole chunk chains through
// the SIMD hasher first, then every other node level by level, each level's parents in one
// batch. Any order that runs a node after the nodes it reads gives the same outputs; faults come
// only from the checks, which run first and in node order.

#include <cstddef>
#include <memory_resource>
#include <span>
#include <vector>

#include "verify/blake_evaluate_detail.h"
#include "verify/blake_program.h"

namespace tvx::blake_detail {

// Sixteen message steps of one counter, key-started, whose inner outputs nothing reads: one
// whole chunk, a strip-chunk entry or sixteen entries of one node each. Its output is that of
// its last node.
struct ChunkChain {
  std::size_t entry = 0;             // its (first) entry
  std::size_t first = 0;             // number of its first node
  uint64_t counter = 0;
  const uint8_t* message = nullptr;  // its 1024 bytes where they lie whole, else null
  bool root = false;                 // ROOT on its last step
};

// An entry of one node, and that node's number.
struct Step {
  std::size_t entry = 0;
  std::size_t node = 0;
  bool operator<(const Step& other) const { return node < other.node; }
};

struct Schedule {
  explicit Schedule(std::pmr::memory_resource* memory)
      : chunks(memory), later(memory), level_bounds(memory) {}

  std::pmr::vector<ChunkChain> chunks;
  // Every other entry, one node each, by level: a node is one level above the highest node it
  // reads, and chunk chains are level 0. Level l >= 1 is
  // later[level_bounds[l - 1] .. level_bounds[l]).
  std::pmr::vector<Step> later;
  std::pmr::vector<std::size_t> level_bounds;
  std::size_t node_count = 0;
  MarkedNodes marks;  // by node number
  // A strip-chunk entry this schedule cannot batch as it stands (a parent reads one of its
  // inner nodes, or it is not a plain keyed chunk): evaluate the written-out node list.
  bool write_out = false;
};

// Checks every node with the faults one node after another would meet, and sorts the entries
// into chunk chains and levels. Its lists, and its working lists, are held in `memory`.
Schedule schedule(const BlakeProgram& program, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values,
                  std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace tvx::blake_detail
