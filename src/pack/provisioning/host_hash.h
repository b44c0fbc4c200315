#pragma once
// The pack's host BLAKE3: plain or keyed hashes and chunk-tree commitments, from the shared
// algorithms.

#include <cstdint>
#include <span>

#include "core/blake3.h"
#include "core/chunk_tree.h"

namespace tvx::pack {

// How a hash or tree is keyed: plain BLAKE3 (the IV, no flag) or keyed (KEYED_HASH).
enum class HashMode : std::uint32_t { plain = 0, keyed = 1 };

// The key words and mode flag of a tree; `key` is ignored in plain mode.
TreeKey tree_key(HashMode mode, const b3::Bytes32& key);

// BLAKE3 hash (plain) or keyed_hash (keyed) of the data, any length.
b3::Bytes32 host_hash(HashMode mode, const b3::Bytes32& key, std::span<const std::uint8_t> data);

// The chunk-tree commitment: the hash of the data zero-padded to whole chunks; 32 zero bytes
// for no data.
b3::Bytes32 host_commit(HashMode mode, const b3::Bytes32& key, std::span<const std::uint8_t> data);

}  // namespace tvx::pack
