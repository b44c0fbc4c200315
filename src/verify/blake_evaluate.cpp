// Evaluation of the Blake program.
#include <cstring>

#include "core/fault.h"
#include "verify/blake_evaluate_detail.h"
#include "verify/blake_program.h"

namespace tvx {
namespace blake_detail {

void message_block(const BlakeNode& node, const StripSet& strips,
                   std::span<const std::array<uint8_t, 64>> blocks,
                   std::span<const b3::Bytes32> chaining_values,
                   std::span<const b3::Words8> outputs, std::size_t position, uint8_t out[64]) {
  switch (node.kind) {
    case NodeKind::kStripA:
    case NodeKind::kStripB: {
      const auto& list = node.kind == NodeKind::kStripA ? strips.a : strips.b;
      const auto& strip = list[checked_index(node.index, list.size())];
      // Eight words at offset, offset + 8, ...; each must lie inside the strip.
      if (node.offset > strip.size() || strip.size() - node.offset < 64) {
        fault("strip word outside its strip");
      }
      std::memcpy(out, strip.data() + node.offset, 64);
      return;
    }
    case NodeKind::kRoutingStrip:
      std::memcpy(out, strips.routing[checked_index(node.index, strips.routing.size())].data(), 64);
      return;
    case NodeKind::kProofBlock:
      std::memcpy(out, blocks[checked_index(node.index, blocks.size())].data(), 64);
      return;
    case NodeKind::kParent: {
      auto child = [&](const ChildRef& c, uint8_t* dst) {
        if (c.external) {
          std::memcpy(dst, chaining_values[checked_index(c.index, chaining_values.size())].data(),
                      32);
        } else {
          const auto bytes = b3::bytes_from_words(outputs[checked_index(c.index, position)]);
          std::memcpy(dst, bytes.data(), 32);
        }
      };
      child(node.left, out);
      child(node.right, out + 32);
      return;
    }
  }
  fault("unknown Blake node kind");
}

b3::Words8 run_node(const BlakeNode& node, const b3::Words8& key,
                    std::span<const b3::Words8> outputs, std::size_t position,
                    const uint8_t block[64]) {
  if (node.block_len > 64) fault("Blake node block length above 64");
  const b3::Words8& cv =
      node.start_from_key ? key : outputs[checked_index(position - 1, position)];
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
