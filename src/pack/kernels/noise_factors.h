#pragma once
// The noise as device code makes it: blocks of a noise key's factor stream, factor values, and
// noisy bytes. The noise module and the tile kernels that form noise on the fly share these, so
// that both give the bytes of the shared noise algorithms.

#include <cstdint>

#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/word_types.h"

namespace tvx::noise {

// A single-block keyed hash, and a keyed extendable output block of the empty input.
inline constexpr std::uint32_t keyed_root_flags =
    dev::blake3_chunk_start | dev::blake3_chunk_end | dev::blake3_root | dev::blake3_keyed_hash;

// The labels of A's and B^T's noise, "A_tensor" and "B_tensor" zero-padded, as words.
TVX_HOST_DEVICE constexpr dev::Words8 a_label() {
  return {{0x65745F41u, 0x726F736Eu, 0, 0, 0, 0, 0, 0}};
}
TVX_HOST_DEVICE constexpr dev::Words8 bt_label() {
  return {{0x65745F42u, 0x726F736Eu, 0, 0, 0, 0, 0, 0}};
}

// Byte i of a hash word as a factor value: (b AND 63) - 32.
TVX_DEVICE std::int8_t factor_value(std::uint32_t word, int i) {
  return static_cast<std::int8_t>(static_cast<int>((word >> (8 * i)) & 63u) - 32);
}

// The four factor values of a hash word, packed in the word's byte order.
TVX_DEVICE std::uint32_t factor_word(std::uint32_t word) {
  std::uint32_t packed = 0;
  TVX_UNROLL
  for (int i = 0; i < 4; ++i) {
    packed |= std::uint32_t(static_cast<std::uint8_t>(factor_value(word, i))) << (8 * i);
  }
  return packed;
}

// Block t of the factor stream of `key` and `label`: keyed_hash(key, LE32(t + 1) || Z(28) ||
// label), the counter taken modulo 2^32, as 8 words of 4 packed factor values each.
TVX_DEVICE dev::Words8 factor_stream_block(const dev::Words8& key, const dev::Words8& label,
                                           std::uint32_t t) {
  std::uint32_t block[16] = {t + 1};
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) block[8 + i] = label.words[i];
  dev::Words8 h = dev::blake3_compress_cv(key, block, 0, 64, keyed_root_flags);
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) h.words[i] = factor_word(h.words[i]);
  return h;
}

// A matrix byte plus its noise F[x] - F[y], saturated to [-128, 127].
TVX_DEVICE std::int8_t noisy_value(std::int8_t base, std::int8_t fx, std::int8_t fy) {
  int v = int(base) + int(fx) - int(fy);
  v = v < -128 ? -128 : v;
  v = v > 127 ? 127 : v;
  return static_cast<std::int8_t>(v);
}

// Factor rows of rows row_of(0 .. count) into dst, row i at dst[i * r]: row g is the bytes
// [g * r, g * r + r) of the factor stream. Thread `thread` of `threads` makes stream blocks
// thread, thread + threads, ... of the rows' blocks, one compression each. r must be a
// multiple of 4, so a word of a block lies wholly inside or outside a row; a row that does not
// start on a block boundary (r not a multiple of 32) spans one block more.
template <class RowOf>
TVX_DEVICE void fill_factor_rows(std::int8_t* dst, std::uint32_t count, const RowOf& row_of,
                                 const dev::Words8& key, const dev::Words8& label,
                                 std::uint32_t r, unsigned thread, unsigned threads) {
  const std::uint32_t blocks_per_row = r % 32 == 0 ? r / 32 : (r + 59) / 32;
  for (std::uint32_t unit = thread; unit < count * blocks_per_row; unit += threads) {
    const std::uint32_t i = unit / blocks_per_row;
    const std::uint64_t first_byte = std::uint64_t(row_of(i)) * r;
    const std::uint64_t block = first_byte / 32 + unit % blocks_per_row;
    const std::int64_t at = std::int64_t(32 * block) - std::int64_t(first_byte);
    if (at >= std::int64_t(r)) continue;
    const dev::Words8 words = factor_stream_block(key, label, std::uint32_t(block));
    std::int8_t* row = dst + std::uint64_t(i) * r;
    TVX_UNROLL
    for (int w = 0; w < 8; ++w) {
      const std::int64_t byte = at + 4 * w;
      if (byte < 0 || byte >= std::int64_t(r)) continue;
      TVX_UNROLL
      for (int b = 0; b < 4; ++b) row[byte + b] = std::int8_t(words.words[w] >> (8 * b));
    }
  }
}

}  // namespace tvx::noise
