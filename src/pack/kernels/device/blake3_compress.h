#pragma once
// The BLAKE3 compression function of the device modules: 7 rounds with the standard message
// permutation, over eight chaining-value words, a 16-word block, a 64-bit counter, the block
// length and the domain flags. Each module that includes this header carries its own copy of
// the initialisation vector, `tvxb32IV`, in its constant memory. On the CPU device the same
// code runs on the host as well (host tests call it directly).

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/word_types.h"

namespace tvx::dev {

// The published BLAKE3 initialisation vector.
static constexpr __constant__ std::uint32_t tvxb32IV[8] = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Domain flags.
inline constexpr std::uint32_t blake3_chunk_start = 1;
inline constexpr std::uint32_t blake3_chunk_end = 2;
inline constexpr std::uint32_t blake3_parent = 4;
inline constexpr std::uint32_t blake3_root = 8;
inline constexpr std::uint32_t blake3_keyed_hash = 16;

namespace blake3_detail {

TVX_DEVICE std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

TVX_DEVICE void g(std::uint32_t (&s)[16], int a, int b, int c, int d, std::uint32_t x,
                  std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

TVX_DEVICE void mix_round(std::uint32_t (&s)[16], const std::uint32_t (&m)[16]) {
  g(s, 0, 4, 8, 12, m[0], m[1]);
  g(s, 1, 5, 9, 13, m[2], m[3]);
  g(s, 2, 6, 10, 14, m[4], m[5]);
  g(s, 3, 7, 11, 15, m[6], m[7]);
  g(s, 0, 5, 10, 15, m[8], m[9]);
  g(s, 1, 6, 11, 12, m[10], m[11]);
  g(s, 2, 7, 8, 13, m[12], m[13]);
  g(s, 3, 4, 9, 14, m[14], m[15]);
}

// The message word each position takes from the previous round's order.
TVX_DEVICE void permute(std::uint32_t (&m)[16]) {
  constexpr int order[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::uint32_t p[16];
  TVX_UNROLL
  for (int i = 0; i < 16; ++i) p[i] = m[order[i]];
  TVX_UNROLL
  for (int i = 0; i < 16; ++i) m[i] = p[i];
}

}  // namespace blake3_detail

// The full 16-word output: words 0..7 are the new chaining value, words 8..15 the rest of an
// extendable output block.
TVX_DEVICE void blake3_compress(const Words8& cv, const std::uint32_t (&block)[16],
                                std::uint64_t counter, std::uint32_t block_len,
                                std::uint32_t flags, std::uint32_t (&out)[16]) {
  std::uint32_t s[16] = {cv.words[0], cv.words[1], cv.words[2], cv.words[3],
                         cv.words[4], cv.words[5], cv.words[6], cv.words[7],
                         tvxb32IV[0], tvxb32IV[1], tvxb32IV[2], tvxb32IV[3],
                         static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  std::uint32_t m[16];
  TVX_UNROLL
  for (int i = 0; i < 16; ++i) m[i] = block[i];
  TVX_UNROLL
  for (int r = 0; r < 7; ++r) {
    blake3_detail::mix_round(s, m);
    if (r < 6) blake3_detail::permute(m);
  }
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv.words[i];
  }
}

// The new chaining value only.
TVX_DEVICE Words8 blake3_compress_cv(const Words8& cv, const std::uint32_t (&block)[16],
                                     std::uint64_t counter, std::uint32_t block_len,
                                     std::uint32_t flags) {
  std::uint32_t out[16];
  blake3_compress(cv, block, counter, block_len, flags, out);
  Words8 next;
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) next.words[i] = out[i];
  return next;
}

}  // namespace tvx::dev
