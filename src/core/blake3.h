#pragma once
// The C++ face of the BLAKE3 library: plain and keyed hashing, and the bare compression
// function for callers that manage chaining values, counters and flags themselves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx::b3 {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kOutLen = 32;

// Domain flags of the compression function.
enum Flag : uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

using Bytes32 = std::array<uint8_t, 32>;
using Words8 = std::array<uint32_t, 8>;

Bytes32 hash(std::span<const uint8_t> input);
Bytes32 keyed_hash(const Bytes32& key, std::span<const uint8_t> input);

// One compression: returns the first eight output words (the new chaining value).
Words8 compress(const Words8& cv, const uint8_t block[kBlockLen], uint64_t counter,
                uint8_t block_len, uint8_t flags);

// The standard initial value, used as the key of unkeyed hashing.
const Words8& iv();

// Eight little-endian words <-> 32 bytes.
Words8 words_from_bytes(const Bytes32& bytes);
Bytes32 bytes_from_words(const Words8& words);

}  // namespace tvx::b3
