#pragma once
// Pieces shared by the serial and the batched evaluation of a Blake program.

#include <cstddef>
#include <cstring>
#include <optional>

#include "verify/blake_program.h"

namespace tvx::blake_detail {

// Faults unless node `position` can run: every index inside its list, strip words inside
// their strip, a predecessor to chain from.
void check_node(const BlakeNode& node, const StripSet& strips,
                std::span<const std::array<uint8_t, 64>> blocks,
                std::span<const b3::Bytes32> chaining_values, std::size_t position);

// A checked parent's message: its children's values, from `outputs` or the proof's.
inline void parent_message(const BlakeNode& node, std::span<const b3::Bytes32> chaining_values,
                           std::span<const b3::Bytes32> outputs, uint8_t out[64]) {
  const auto child = [&](const ChildRef& c) -> const b3::Bytes32& {
    return c.external ? chaining_values[c.index] : outputs[c.index];
  };
  std::memcpy(out, child(node.left()).data(), 32);
  std::memcpy(out + 32, child(node.right()).data(), 32);
}

// The 64-byte message of a checked node; a parent reads its children from `outputs`.
void copy_message(const BlakeNode& node, const StripSet& strips,
                  std::span<const std::array<uint8_t, 64>> blocks,
                  std::span<const b3::Bytes32> chaining_values,
                  std::span<const b3::Bytes32> outputs, uint8_t out[64]);

// The chaining value a checked node starts from: the key, or its predecessor's output.
b3::Words8 start_value(const BlakeNode& node, const b3::Words8& key,
                       std::span<const b3::Bytes32> outputs, std::size_t position);

// One compression of checked node `position` over `block`.
b3::Bytes32 run_node(const BlakeNode& node, const b3::Words8& key,
                     std::span<const b3::Bytes32> outputs, std::size_t position,
                     const uint8_t block[64]);

Status check_strip_counts(const BlakeProgram& program, const StripSet& strips);

// The last node carrying each root mark.
struct MarkedNodes {
  std::optional<std::size_t> a, b, routing;

  void note(const BlakeNode& node, std::size_t position) {
    if (node.is_hash_a) a = position;
    if (node.is_hash_b) b = position;
    if (node.is_hash_routing) routing = position;
  }
};

MarkedNodes marked_nodes(std::span<const BlakeNode> nodes);

Result<StreamRoots> marked_roots(const MarkedNodes& marks, std::span<const b3::Bytes32> outputs,
                                 const std::optional<b3::Bytes32>& expected_hash_routing);

}  // namespace tvx::blake_detail
