// Evaluation of the Blake program.
#include <tbb/blocked_range.h>

#include <algorithm>
#include <cstring>

#include "core/blake3_batch.h"
#include "core/fault.h"
#include "core/parallel_ranges.h"
#include "core/scratch_array.h"
#include "verify/arena_array.h"
#include "verify/blake_evaluate_detail.h"
#include "verify/blake_program.h"
#include "verify/blake_schedule.h"

namespace tvx {
namespace blake_detail {

// Runs before copy_message, start_value and run_node, which index without tests of their own.
// `position` is the node's place in the expanded node list, the same numbering `outputs` uses.
void check_node(const BlakeNode& node, const StripSet& strips,
                std::span<const std::array<uint8_t, 64>> blocks,
                std::span<const b3::Bytes32> chaining_values, std::size_t position) {
  switch (node.kind) {
    case NodeKind::kStripA:
    case NodeKind::kStripB: {
      const auto& list = node.kind == NodeKind::kStripA ? strips.a : strips.b;
      const auto& strip = list[checked_index(node.index, list.size())];
      // Eight words at offset, offset + 8, ...; each must lie inside the strip.
      if (node.offset > strip.size() || strip.size() - node.offset < 64) {
        fault("strip word outside its strip");
      }
      break;
    }
    case NodeKind::kRoutingStrip:
      checked_index(node.index, strips.routing.size());
      break;
    case NodeKind::kProofBlock:
      checked_index(node.index, blocks.size());
      break;
    case NodeKind::kParent:
      // An internal child must come before this node, so the bound is `position` itself: node 5
      // may name outputs 0 to 4, and node 0 can have external children only. This is what lets a
      // front-to-back pass find its inputs already written.
      for (const ChildRef& c : {node.left(), node.right()}) {
        checked_index(c.index, c.external ? chaining_values.size() : position);
      }
      break;
    default:
      fault("unknown Blake node kind");
  }
  // run_node narrows the length to a byte; with this bound the cast loses nothing.
  if (node.block_len > 64) fault("Blake node block length above 64");
  // start_value reads outputs[position - 1], which for position 0 would wrap to a huge index.
  if (!node.start_from_key && position == 0) fault("first Blake node chains from no node");
}

// Copies a full 64 bytes whatever block_len says; the length only reaches the compression in
// run_node. A kind outside the switch would leave `out` unwritten, so check_node has to have
// refused it first.
void copy_message(const BlakeNode& node, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values,
                  std::span<const b3::Bytes32> outputs, uint8_t out[64]) {
  switch (node.kind) {
    case NodeKind::kStripA:
      std::memcpy(out, strips.a[node.index].data() + node.offset, 64);
      return;
    case NodeKind::kStripB:
      std::memcpy(out, strips.b[node.index].data() + node.offset, 64);
      return;
    case NodeKind::kRoutingStrip:
      std::memcpy(out, strips.routing[node.index].data(), 64);
      return;
    case NodeKind::kProofBlock:
      std::memcpy(out, blocks[node.index].data(), 64);
      return;
    case NodeKind::kParent:
      parent_message(node, chaining_values, outputs, out);
      return;
  }
}

b3::Words8 start_value(const BlakeNode& node, const b3::Words8& key,
                       std::span<const b3::Bytes32> outputs, std::size_t position) {
  // The predecessor is the node just before in the expanded list, not the entry before in
  // program.entries. Its output must already be written.
  return node.start_from_key ? key : b3::words_from_bytes(outputs[position - 1]);
}

b3::Bytes32 run_node(const BlakeNode& node, const b3::Words8& key,
                     std::span<const b3::Bytes32> outputs, std::size_t position,
                     const uint8_t block[64]) {
  return b3::bytes_from_words(b3::compress(start_value(node, key, outputs, position), block,
                                           node.counter(), uint8_t(node.block_len),
                                           uint8_t(node.flags)));
}

Status check_strip_counts(const BlakeProgram& program, const StripSet& strips) {
  if (strips.a.size() != program.a_strip_count) {
    return ensure_eq_failed(strips.a.size(), program.a_strip_count);
  }
  if (strips.b.size() != program.b_strip_count) {
    return ensure_eq_failed(strips.b.size(), program.b_strip_count);
  }
  return {};
}

// Positions rather than values are kept, so this can run before or after the hashing. A list
// without marks leaves the fields empty, which marked_roots reports as an error for a and b.
MarkedNodes marked_nodes(std::span<const BlakeNode> nodes) {
  MarkedNodes marks;
  for (std::size_t j = 0; j < nodes.size(); ++j) marks.note(nodes[j], j);
  return marks;
}

Result<StreamRoots> marked_roots(const MarkedNodes& marks, std::span<const b3::Bytes32> outputs,
                                 const std::optional<b3::Bytes32>& expected_hash_routing) {
  if (!marks.a || !marks.b) return condition_failed("hash_a.is_some() && hash_b.is_some()");
  // A routing mark matters only when the caller expects a routing hash; without an expectation the
  // mark is ignored, and its output is not compared.
  if (expected_hash_routing) {
    if (!marks.routing) {
      return Error("Blake program has no is_hash_routing output but hash_routing was expected");
    }
    if (outputs[*marks.routing] != *expected_hash_routing) {
      return Error("hash_routing mismatch between Blake evaluation and public commitment");
    }
  }
  return StreamRoots{outputs[*marks.a], outputs[*marks.b]};
}

}  // namespace blake_detail

namespace {

using blake_detail::ChunkChain;

// Borrowed views of evaluate's arguments, passed around as one. The pool tasks share them and only
// read.
struct Sources {
  const StripSet& strips;
  std::span<const std::array<uint8_t, 64>> blocks;
  std::span<const b3::Bytes32> chaining_values;
};

// Chains per pool task: some 250 KiB to hash, which outweighs waking a worker.
constexpr std::size_t kChainsPerTask = 256;

std::size_t gathered_count(std::span<const ChunkChain> chunks) {
  return std::size_t(std::count_if(chunks.begin(), chunks.end(),
                                   [](const ChunkChain& c) { return c.message == nullptr; }));
}

// Room, made on the calling thread, for the messages of the chains whose message is not
// whole: 1024 bytes each, at its slot.
struct GatheredMessages {
  // Numbers the chains with a null message in order, so the room has no gaps. For chains null,
  // whole, null it takes 2048 bytes and sets slot[0] = 0 and slot[2] = 1; slot[1] stays
  // uninitialised and must not be read. With no null message, both arrays are empty and the loop
  // does not run.
  GatheredMessages(std::span<const ChunkChain> chunks, std::pmr::memory_resource* memory)
      : bytes(gathered_count(chunks) * b3::kChunkLen, memory),
        slot(bytes.size() == 0 ? 0 : chunks.size(), memory) {
    std::size_t next = 0;
    for (std::size_t c = 0; c < slot.size(); ++c) {
      if (chunks[c].message == nullptr) slot[c] = next++;
    }
  }

  // Must be declared before `slot`: members are initialised in declaration order, and slot's
  // length is taken from bytes.size().
  ArenaArray<uint8_t> bytes;
  ArenaArray<std::size_t> slot;
};

// Chunk chains [first, first + count) in batches; their messages come from strips and proof
// blocks. A task's batch arrays are its own, on its stack.
void run_chunks(const BlakeProgram& program, std::span<const ChunkChain> all, std::size_t first,
                std::size_t count, const b3::Words8& key, const Sources& from,
                GatheredMessages& gathered, std::span<b3::Bytes32> outputs) {
  const std::span<const ChunkChain> chunks = all.subspan(first, count);
  ScratchArray<b3::ChunkInput, kChainsPerTask> inputs(chunks.size());
  ScratchArray<b3::Bytes32, kChainsPerTask> values(chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const uint8_t* message = chunks[c].message;
    if (message == nullptr) {
      // Slots are numbered over the whole list, hence first + c and not c. Distinct chains have
      // distinct slots, so tasks fill their parts of the shared buffer without a lock.
      uint8_t* dst = gathered.bytes.data() + gathered.slot[first + c] * b3::kChunkLen;
      for (std::size_t i = 0; i < kChunkSteps; ++i) {
        // A chain without a whole message has its steps as consecutive entries, one block each:
        // step 3 lands at byte 192. The empty spans stand for chaining values and outputs, which
        // only a parent node reads, and a chain's steps are not parents.
        blake_detail::copy_message(program.entries[chunks[c].entry + i], from.strips,
                                   from.blocks, {}, {}, dst + i * b3::kBlockLen);
      }
      message = dst;
    }
    b3::ChunkInput& input = inputs[c];
    input.bytes = message;
    input.counter = chunks[c].counter;
    input.key = key;
    input.flags = b3::kKeyedHash;
    input.root = chunks[c].root;
  }
  b3::chunk_cvs(inputs.span(), values.span());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // Only the chain's last step gets an output. The places of the steps before it stay unwritten,
    // so no later node or root may read them.
    outputs[chunks[c].first + kChunkSteps - 1] = values[c];
  }
}

// A parent the batch routine computes exactly: counter 0, a whole block, PARENT among its flags.
bool batches_as_parent(const BlakeNode& node) {
  // ParentInput carries a block, a key and flags but neither counter nor length, so a parent with
  // other values there has to go through run_node to hash correctly.
  return node.kind == NodeKind::kParent && node.counter() == 0 && node.block_len == 64 &&
         (node.flags & b3::kParent) != 0;
}

// Every other node, level after level; a level's parents go through one batch.
void run_levels(const BlakeProgram& program, const blake_detail::Schedule& plan,
                const b3::Words8& key, const Sources& from, std::span<b3::Bytes32> outputs,
                std::pmr::memory_resource* memory) {
  // Level l covers plan.later from bounds[l - 1] up to bounds[l]. Bounds 0, 3, 5 mean levels of
  // three and two nodes, so the widest is 3. The arrays below are allocated once at that size and
  // reused by each level.
  const std::span<const std::size_t> bounds = plan.level_bounds;
  std::size_t widest = 0;
  for (std::size_t l = 1; l < bounds.size(); ++l) {
    widest = std::max(widest, bounds[l] - bounds[l - 1]);
  }
  ArenaArray<std::array<uint8_t, 64>> messages(widest, memory);
  ArenaArray<b3::ParentInput> inputs(widest, memory);
  ArenaArray<std::size_t> batched(widest, memory);
  ArenaArray<b3::Bytes32> values(widest, memory);
  for (std::size_t l = 1; l < bounds.size(); ++l) {
    std::size_t n = 0;
    for (std::size_t k = bounds[l - 1]; k < bounds[l]; ++k) {
      // Two numberings meet here: `node` is the place in `outputs`, `entry` the place in
      // program.entries. They drift apart once a strip_chunk entry stands for several nodes.
      const std::size_t j = plan.later[k].node;
      const BlakeNode& node = program.entries[plan.later[k].entry];
      // The block is indexed by place in the level, the inputs by n. If the second of three nodes
      // is not batched, inputs 0 and 1 point at messages 0 and 2. The blocks must stay untouched
      // until parent_cvs has read them through those pointers.
      uint8_t* block = messages[k - bounds[l - 1]].data();
      if (batches_as_parent(node)) {
        blake_detail::parent_message(node, from.chaining_values, outputs, block);
        // Filled where it is stored: a copy of an input assembled in parts is slow to load.
        b3::ParentInput& input = inputs[n];
        input.block = block;
        input.key = blake_detail::start_value(node, key, outputs, j);
        input.flags = node.flags;
        batched[n++] = j;
      } else {
        blake_detail::copy_message(node, from.strips, from.blocks, from.chaining_values, outputs,
                                   block);
        outputs[j] = blake_detail::run_node(node, key, outputs, j, block);
      }
    }
    b3::parent_cvs(inputs.span().first(n), values.span().first(n));
    // Batched values reach `outputs` only now, after the level's loop, so a node must never depend
    // on a batched parent of its own level, be it as child or as predecessor.
    for (std::size_t i = 0; i < n; ++i) outputs[batched[i]] = values[i];
  }
}

}  // namespace

Result<StreamRoots> evaluate(const BlakeProgram& program, const b3::Bytes32& job_key,
                             const StripSet& strips,
                             std::span<const std::array<uint8_t, 64>> blocks,
                             std::span<const b3::Bytes32> chaining_values,
                             const std::optional<b3::Bytes32>& expected_hash_routing,
                             std::pmr::memory_resource* memory) {
  TVX_TRY(blake_detail::check_strip_counts(program, strips));
  const blake_detail::Schedule plan =
      blake_detail::schedule(program, strips, blocks, chaining_values, memory);
  // The plan can ask for the program to be written out: strip_chunk entries are expanded to single
  // nodes and evaluation starts again on that copy, before anything was hashed. The copy holds no
  // strip_chunk entry, and it outlives the nested call that refers to it.
  if (plan.write_out) {
    BlakeProgram written = program;
    const std::vector<BlakeNode> nodes = node_list(program);
    written.entries.assign(nodes.begin(), nodes.end());
    return evaluate(written, job_key, strips, blocks, chaining_values, expected_hash_routing,
                    memory);
  }
  const b3::Words8 key = b3::words_from_bytes(job_key);
  // Only the outputs some node or the roots read are written, and only those are read.
  ArenaArray<b3::Bytes32> storage(plan.node_count, memory);
  const std::span<b3::Bytes32> outputs = storage.span();
  const Sources from{strips, blocks, chaining_values};
  const std::span<const ChunkChain> chunks = plan.chunks;
  GatheredMessages gathered(chunks, memory);
  // Tasks write different places of `outputs`, one per chain. All chains must be finished before
  // run_levels starts, since its nodes may read their values.
  parallel_ranges(chunks.size(), kChainsPerTask, [&](const tbb::blocked_range<std::size_t>& r) {
    run_chunks(program, chunks, r.begin(), r.size(), key, from, gathered, outputs);
  });
  run_levels(program, plan, key, from, outputs, memory);
  return blake_detail::marked_roots(plan.marks, outputs, expected_hash_routing);
}

// Works straight from the expanded list, with no schedule, batches or pool, and writes an output
// for each node.
Result<StreamRoots> evaluate_serial(const BlakeProgram& program, const b3::Bytes32& job_key,
                                    const StripSet& strips,
                                    std::span<const std::array<uint8_t, 64>> blocks,
                                    std::span<const b3::Bytes32> chaining_values,
                                    const std::optional<b3::Bytes32>& expected_hash_routing) {
  TVX_TRY(blake_detail::check_strip_counts(program, strips));
  const b3::Words8 key = b3::words_from_bytes(job_key);
  const std::vector<BlakeNode> nodes = node_list(program);
  std::vector<b3::Bytes32> outputs(nodes.size());
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const BlakeNode& node = nodes[j];
    // Checked just before the node runs, so a bad node faults only after the ones ahead of it were
    // hashed. List order is enough here, because children and predecessor lie below j.
    blake_detail::check_node(node, strips, blocks, chaining_values, j);
    uint8_t block[64];
    blake_detail::copy_message(node, strips, blocks, chaining_values, outputs, block);
    outputs[j] = blake_detail::run_node(node, key, outputs, j, block);
  }
  return blake_detail::marked_roots(blake_detail::marked_nodes(nodes), outputs,
                                    expected_hash_routing);
}

}  // namespace tvx
