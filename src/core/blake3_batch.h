#pragma once
// Chaining values of many whole chunks or many parent nodes at once, through the BLAKE3
// library's batch routine (one SIMD lane per input).

#include <array>
#include <cstdint>
#include <span>

#include "core/blake3.h"

namespace tvx::b3 {

// The library's batch implementations; kAuto lets the library pick the widest one the CPU has.
enum class Simd : uint8_t { kAuto, kPortable, kSse2, kSse41, kAvx2, kAvx512 };

// Whether this build and CPU can run the implementation.
bool simd_available(Simd simd);

// A whole chunk: `bytes` points at its 1024 bytes; `counter` is its chunk number; `flags` go on
// every block. CHUNK_START is added on block 0, CHUNK_END (with ROOT when `root`) on block 15.
struct ChunkInput {
  const uint8_t* bytes = nullptr;
  uint64_t counter = 0;
  Words8 key{};
  uint8_t flags = 0;
  bool root = false;
};

// A parent node: `block` points at its 64-byte message, the left then the right chaining
// value. PARENT is added to `flags`; counter 0.
struct ParentInput {
  const uint8_t* block = nullptr;
  Words8 key{};
  uint8_t flags = 0;
};

// out[i] becomes the chaining value of inputs[i]. Neighbouring inputs with the same key and
// flags (and, for chunks, counters that step by one) go to the library together, 64 per call.
void chunk_cvs(std::span<const ChunkInput> inputs, std::span<Bytes32> out, Simd simd = Simd::kAuto);
void parent_cvs(std::span<const ParentInput> inputs, std::span<Bytes32> out,
                Simd simd = Simd::kAuto);

using Block = std::array<uint8_t, kBlockLen>;

// out[i] = keyed_hash(key, messages[i]) for 64-byte messages (one block each).
void keyed_block_hashes(const Bytes32& key, std::span<const Block> messages, std::span<Bytes32> out,
                        Simd simd = Simd::kAuto);

}  // namespace tvx::b3
