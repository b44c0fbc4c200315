#pragma once
// Value types that kernels take by value: 32-byte keys, labels, chaining values and targets.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

namespace tvx::dev {

// 32 bytes: a noise key or a label, read as eight little-endian words.
struct nk_u8x32 {
  std::uint8_t bytes[32];
};

// Eight 32-bit words: a key or chaining value in word form (word i from bytes 4i..4i+3,
// little-endian).
struct Words8 {
  std::uint32_t words[8];
};

// A chaining value or key as the proof writer passes it.
using CVWords = Words8;

// A 256-bit target: word 7 is the most significant.
using nk_u32x8 = Words8;

TVX_HOST_DEVICE constexpr Words8 words_from_bytes(const nk_u8x32& value) {
  Words8 w{};
  for (int i = 0; i < 8; ++i) {
    w.words[i] = std::uint32_t{value.bytes[4 * i]} | std::uint32_t{value.bytes[4 * i + 1]} << 8 |
                 std::uint32_t{value.bytes[4 * i + 2]} << 16 |
                 std::uint32_t{value.bytes[4 * i + 3]} << 24;
  }
  return w;
}

}  // namespace tvx::dev
