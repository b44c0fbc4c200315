#pragma once
// One streaming read of a buffer: what decoding a proof must at least do with its bytes.

#include <cstddef>
#include <cstdint>

namespace tvx::peak {

// The XOR of the buffer's 8-byte words (a tail of fewer than 32 bytes is left out).
uint64_t stream_pass(const uint8_t* bytes, std::size_t n);

}  // namespace tvx::peak
