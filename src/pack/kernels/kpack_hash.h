#pragma once
// Launchers of the proof writer's module: every level of a chunk tree on the device, and its
// root. Each launcher checks its arguments (nothing is launched when they are refused), queues
// its kernel on `stream` and reports the launch's error; faults of the running kernel surface
// at the stream's next synchronisation. Chaining values are 32 bytes, word i little-endian at
// bytes 4i..4i + 3; device buffers must be 16-byte aligned (device allocations are).
// `key` is the key's eight words (the BLAKE3 IV for plain hashing), `flags` the mode flag
// (KEYED_HASH or 0).

#include <cstdint>

namespace tvx::kpack_hash {

// Results of the launchers (the pack's status numbers).
inline constexpr int launch_ok = 0;
inline constexpr int launch_invalid = -1;
inline constexpr int launch_failed = -6;

// A key as eight words.
using KeyWords = const std::uint32_t*;

// The chaining values of the `chunks` chunks of the `length` bytes at `data`, chunk i with
// counter i, into out[32i ..]; a short last chunk is hashed as a short chunk. Invalid: a null
// pointer, chunks = 0 or not ceil(length / 1024), more than 2^31 - 1 blocks of 256 threads.
int launch_leaf_cvs(void* stream, const std::uint8_t* data, std::uint64_t length,
                    std::uint64_t chunks, KeyWords key, std::uint32_t flags,
                    std::uint8_t* out);

// The level above the `count` nodes at `in`: ceil(count / 2) nodes into `out`, each the parent
// of two neighbours or a last odd node carried up. Invalid: a null pointer, count < 2.
int launch_parent_level(void* stream, const std::uint8_t* in, std::uint32_t count,
                        KeyWords key, std::uint32_t flags, std::uint8_t* out);

// The root of a tree whose last level is (left, right): 32 bytes into `out`.
int launch_root_pair(void* stream, const std::uint8_t* left, const std::uint8_t* right,
                     KeyWords key, std::uint32_t flags, std::uint8_t* out);

// The root of a one-chunk stream of `length` bytes (at most 1024; 0 is one empty block).
int launch_root_single(void* stream, const std::uint8_t* data, std::uint32_t length,
                       KeyWords key, std::uint32_t flags, std::uint8_t* out);

}  // namespace tvx::kpack_hash
