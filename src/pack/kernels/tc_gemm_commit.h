#pragma once
// The GEMM module's chunk-tree commitment: the root of a device matrix under a key, as the
// pack's device generators need it. The launcher queues one launch per tree level on the
// caller's stream and returns without waiting; read the root after the stream has drained.

#include <cstdint>

namespace tvx::tc_gemm {

// Results of the merkle launcher.
inline constexpr int merkle_ok = 0;
inline constexpr int merkle_invalid = 1;
inline constexpr int merkle_failed = 2;

// Bytes of scratch the launcher needs for a stream of `length` bytes: (length / 1024 + 1) * 64.
std::uint64_t merkle_scratch_size(std::uint64_t length);

// The keyed commitment of the `length` bytes at `data` (device, 16-byte aligned), 32 bytes
// written to `root` (device). `key` is 32 host bytes; `scratch` (device) holds
// merkle_scratch_size(length) bytes and its contents afterwards are undefined.
// Invalid: a null pointer, length not a multiple of 1024, fewer than 2 chunks, a level too
// large for one grid. A failed launch sets the error text "merkle launch failed".
int launch_merkle(void* stream, const std::uint8_t* data, std::uint64_t length,
                  const std::uint8_t* key, std::uint8_t* scratch, std::uint8_t* root);

// The newest merkle launch failure on the calling thread ("" before any).
const char* merkle_error_text();

}  // namespace tvx::tc_gemm
