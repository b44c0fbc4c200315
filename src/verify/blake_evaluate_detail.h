#pragma once
// Pieces shared by the serial and the batched evaluation of a Blake program.

#include "verify/blake_program.h"

namespace tvx::blake_detail {

// Faults unless node `position` can run: every index inside its list, strip words inside
// their strip, a predecessor to chain from.
void check_node(const BlakeNode& node, const StripSet& strips,
                std::span<const std::array<uint8_t, 64>> blocks,
                std::span<const b3::Bytes32> chaining_values, std::size_t position);

// The 64-byte message of node `position` (checked first).
void message_block(const BlakeNode& node, const StripSet& strips,
                   std::span<const std::array<uint8_t, 64>> blocks,
                   std::span<const b3::Bytes32> chaining_values,
                   std::span<const b3::Words8> outputs, std::size_t position, uint8_t out[64]);

// One compression of node `position` over `block`; the node must have been checked.
b3::Words8 run_node(const BlakeNode& node, const b3::Words8& key,
                    std::span<const b3::Words8> outputs, std::size_t position,
                    const uint8_t block[64]);

Status check_strip_counts(const BlakeProgram& program, const StripSet& strips);

Result<StreamRoots> marked_roots(const BlakeProgram& program,
                                 std::span<const b3::Words8> outputs,
                                 const std::optional<b3::Bytes32>& expected_hash_routing);

}  // namespace tvx::blake_detail
