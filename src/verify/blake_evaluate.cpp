// Evaluation of the Blake program.
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/blake3_batch.h"

#include "core/fault.h"
#include "verify/blake_evaluate_detail.h"
#include "verify/blake_program.h"

namespace tvx {
namespace blake_detail {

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
      for (const ChildRef& c : {node.left(), node.right()}) {
        checked_index(c.index, c.external ? chaining_values.size() : position);
      }
      break;
    default:
      fault("unknown Blake node kind");
  }
  if (node.block_len > 64) fault("Blake node block length above 64");
  if (!node.start_from_key && position == 0) fault("first Blake node chains from no node");
}

void message_block(const BlakeNode& node, const StripSet& strips,
                   std::span<const std::array<uint8_t, 64>> blocks,
                   std::span<const b3::Bytes32> chaining_values,
                   std::span<const b3::Words8> outputs, std::size_t position, uint8_t out[64]) {
  check_node(node, strips, blocks, chaining_values, position);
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
    case NodeKind::kParent: {
      auto child = [&](const ChildRef& c, uint8_t* dst) {
        const b3::Bytes32 value =
            c.external ? chaining_values[c.index] : b3::bytes_from_words(outputs[c.index]);
        std::memcpy(dst, value.data(), 32);
      };
      child(node.left(), out);
      child(node.right(), out + 32);
      return;
    }
  }
}

b3::Words8 run_node(const BlakeNode& node, const b3::Words8& key,
                    std::span<const b3::Words8> outputs, std::size_t position,
                    const uint8_t block[64]) {
  const b3::Words8& cv = node.start_from_key ? key : outputs[position - 1];
  return b3::compress(cv, block, node.counter(), uint8_t(node.block_len), uint8_t(node.flags));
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

Result<StreamRoots> marked_roots(const BlakeProgram& program,
                                 std::span<const b3::Words8> outputs,
                                 const std::optional<b3::Bytes32>& expected_hash_routing) {
  std::optional<b3::Bytes32> hash_a, hash_b, hash_routing;
  for (std::size_t j = 0; j < program.nodes.size(); ++j) {
    const BlakeNode& node = program.nodes[j];
    if (node.is_hash_a) hash_a = b3::bytes_from_words(outputs[j]);
    if (node.is_hash_b) hash_b = b3::bytes_from_words(outputs[j]);
    if (node.is_hash_routing) hash_routing = b3::bytes_from_words(outputs[j]);
  }
  if (!hash_a || !hash_b) return condition_failed("hash_a.is_some() && hash_b.is_some()");
  if (expected_hash_routing) {
    if (!hash_routing) {
      return Error("Blake program has no is_hash_routing output but hash_routing was expected");
    }
    if (*hash_routing != *expected_hash_routing) {
      return Error("hash_routing mismatch between Blake evaluation and public commitment");
    }
  }
  return StreamRoots{*hash_a, *hash_b};
}

}  // namespace blake_detail

namespace {

constexpr std::size_t kChunkBlocks = b3::kChunkLen / b3::kBlockLen;
constexpr std::size_t kChunksPerTask = 64;

// Node j starts a chunk chain the SIMD hasher can run whole: sixteen message nodes of one
// counter, key-started, without ROOT, whose inner outputs nothing else reads.
bool is_plain_chunk(const BlakeProgram& program, std::size_t j,
                    const std::vector<bool>& referenced) {
  if (j + kChunkBlocks > program.nodes.size()) return false;
  const uint64_t counter = program.nodes[j].counter();
  for (std::size_t i = 0; i < kChunkBlocks; ++i) {
    const BlakeNode& node = program.nodes[j + i];
    uint32_t flags = b3::kKeyedHash;
    if (i == 0) flags |= b3::kChunkStart;
    if (i + 1 == kChunkBlocks) flags |= b3::kChunkEnd;
    if (node.kind == NodeKind::kParent || node.flags != flags || node.block_len != 64 ||
        node.counter() != counter || node.start_from_key != (i == 0)) {
      return false;
    }
    if (i + 1 < kChunkBlocks &&
        (referenced[j + i] || node.is_hash_a || node.is_hash_b || node.is_hash_routing)) {
      return false;
    }
  }
  return true;
}

// A chunk whose sixteen blocks are consecutive 64-byte pieces of one strip is hashed where it
// lies; nodes have been checked, so the piece is inside its strip.
const uint8_t* contiguous_strip_chunk(const BlakeProgram& program, std::size_t first,
                                      const StripSet& strips) {
  const BlakeNode& head = program.nodes[first];
  if (head.kind != NodeKind::kStripA && head.kind != NodeKind::kStripB) return nullptr;
  for (std::size_t i = 1; i < kChunkBlocks; ++i) {
    const BlakeNode& node = program.nodes[first + i];
    if (node.kind != head.kind || node.index != head.index ||
        node.offset != head.offset + i * b3::kBlockLen) {
      return nullptr;
    }
  }
  const auto& list = head.kind == NodeKind::kStripA ? strips.a : strips.b;
  return list[head.index].data() + head.offset;
}

}  // namespace

Result<StreamRoots> evaluate(const BlakeProgram& program, const b3::Bytes32& job_key,
                             const StripSet& strips,
                             std::span<const std::array<uint8_t, 64>> blocks,
                             std::span<const b3::Bytes32> chaining_values,
                             const std::optional<b3::Bytes32>& expected_hash_routing) {
  TVX_TRY(blake_detail::check_strip_counts(program, strips));
  const std::size_t count = program.nodes.size();
  std::vector<bool> referenced(count, false);
  for (const BlakeNode& node : program.nodes) {
    if (node.kind != NodeKind::kParent) continue;
    for (const ChildRef& c : {node.left(), node.right()}) {
      if (!c.external && c.index < count) referenced[c.index] = true;
    }
  }

  // The last node of every plain chunk chain, found in one pass.
  std::vector<std::size_t> chunk_ends;
  std::vector<bool> batched(count, false);
  for (std::size_t j = 0; j < count;) {
    if (is_plain_chunk(program, j, referenced)) {
      for (std::size_t i = 0; i < kChunkBlocks; ++i) batched[j + i] = true;
      chunk_ends.push_back(j + kChunkBlocks - 1);
      j += kChunkBlocks;
    } else {
      ++j;
    }
  }

  // Faults surface in node order, as one node after another would meet them.
  for (std::size_t j = 0; j < count; ++j) {
    blake_detail::check_node(program.nodes[j], strips, blocks, chaining_values, j);
  }

  const b3::Words8 key = b3::words_from_bytes(job_key);
  std::vector<b3::Words8> outputs(count);

  // Whole chunks first: their messages come from strips and proof blocks only.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunk_ends.size(), kChunksPerTask),
      [&](const tbb::blocked_range<std::size_t>& r) {
        const std::size_t n = r.size();
        std::vector<uint8_t> bytes(n * b3::kChunkLen);
        std::vector<b3::ChunkInput> inputs(n);
        for (std::size_t c = 0; c < n; ++c) {
          const std::size_t first = chunk_ends[r.begin() + c] + 1 - kChunkBlocks;
          const uint8_t* message = contiguous_strip_chunk(program, first, strips);
          if (message == nullptr) {
            for (std::size_t i = 0; i < kChunkBlocks; ++i) {
              blake_detail::message_block(program.nodes[first + i], strips, blocks,
                                          chaining_values, outputs, first + i,
                                          bytes.data() + c * b3::kChunkLen + i * b3::kBlockLen);
            }
            message = bytes.data() + c * b3::kChunkLen;
          }
          inputs[c] = {message, program.nodes[first].counter(), key, b3::kKeyedHash, false};
        }
        std::vector<b3::Bytes32> cvs(n);
        b3::chunk_cvs(inputs, cvs);
        for (std::size_t c = 0; c < n; ++c) {
          outputs[chunk_ends[r.begin() + c]] = b3::words_from_bytes(cvs[c]);
        }
      });

  // Everything else in program order; parents read the chunk values computed above.
  for (std::size_t j = 0; j < count; ++j) {
    if (batched[j]) continue;
    uint8_t block[64];
    blake_detail::message_block(program.nodes[j], strips, blocks, chaining_values, outputs, j,
                                block);
    outputs[j] = blake_detail::run_node(program.nodes[j], key, outputs, j, block);
  }
  return blake_detail::marked_roots(program, outputs, expected_hash_routing);
}

Result<StreamRoots> evaluate_serial(const BlakeProgram& program, const b3::Bytes32& job_key,
                                    const StripSet& strips,
                                    std::span<const std::array<uint8_t, 64>> blocks,
                                    std::span<const b3::Bytes32> chaining_values,
                                    const std::optional<b3::Bytes32>& expected_hash_routing) {
  TVX_TRY(blake_detail::check_strip_counts(program, strips));
  const b3::Words8 key = b3::words_from_bytes(job_key);
  std::vector<b3::Words8> outputs(program.nodes.size());
  for (std::size_t j = 0; j < program.nodes.size(); ++j) {
    uint8_t block[64];
    blake_detail::message_block(program.nodes[j], strips, blocks, chaining_values, outputs, j, block);
    outputs[j] = blake_detail::run_node(program.nodes[j], key, outputs, j, block);
  }
  return blake_detail::marked_roots(program, outputs, expected_hash_routing);
}

}  // namespace tvx
