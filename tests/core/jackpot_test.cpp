// The jackpot value.
#include "core/jackpot.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using tvx::TileMessage;
using tvx::b3::Bytes32;

// Pins the jackpot value to the BLAKE3 keyed hash of a tile message's sixteen words written out as
// 64 little-endian bytes. It is reached in two ways, through the hasher and through one direct
// compression, so that either can check the other. The remaining tests show that an all-zero
// message still gives a nonzero value and that key bytes and word order affect the result.
Bytes32 sample_key() {
  Bytes32 k;
  for (std::size_t i = 0; i < 32; ++i) k[i] = uint8_t(3 * i + 1);
  return k;
}

TileMessage sample_msg() {
  TileMessage m;
  // The multiples do not overflow, so the sixteen words are all different; the word swap in
  // KeyAndWordOrderMatter needs that to change the message.
  for (std::size_t w = 0; w < 16; ++w) m[w] = 0x01020304u * uint32_t(w + 1) + 0x9E3779B9u;
  return m;
}

TEST(Jackpot, MessageIsLittleEndianWordsInOrder) {
  TileMessage m{};
  m[0] = 0x04030201;
  m[15] = 0xDDCCBBAA;
  const tvx::JackpotMessage b = tvx::jackpot_message(m);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0x02);
  EXPECT_EQ(b[2], 0x03);
  EXPECT_EQ(b[3], 0x04);
  // Word 0 fills bytes 0..3 and word 15 bytes 60..63, so the bytes between must stay zero.
  for (std::size_t i = 4; i < 60; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[60], 0xAA);
  EXPECT_EQ(b[63], 0xDD);
}

TEST(Jackpot, EqualsKeyedHash) {
  const TileMessage m = sample_msg();
  const tvx::JackpotMessage bytes = tvx::jackpot_message(m);
  EXPECT_EQ(tvx::jackpot_value(m, sample_key()), tvx::b3::keyed_hash(sample_key(), bytes));
}

// One block: a single compression with the key words as chaining value, counter 0, block
// length 64 and flags CHUNK_START | CHUNK_END | ROOT | KEYED_HASH = 27.
TEST(Jackpot, EqualsOneCompressionWithFlags27) {
  std::mt19937_64 rng(11);
  for (int iter = 0; iter < 50; ++iter) {
    TileMessage m;
    for (auto& w : m) w = uint32_t(rng());
    Bytes32 key;
    for (auto& b : key) b = uint8_t(rng());
    // The first round replaces the random words with the all-zero message but keeps the random
    // key.
    if (iter == 0) m = {};
    const tvx::JackpotMessage block = tvx::jackpot_message(m);
    const uint8_t flags = tvx::b3::kChunkStart | tvx::b3::kChunkEnd | tvx::b3::kRoot |
                          tvx::b3::kKeyedHash;
    // The flags add up as 1 + 2 + 8 + 16; they are all set at once because the one block is the
    // first, the last and the root.
    ASSERT_EQ(flags, 27);
    const tvx::b3::Words8 out =
        tvx::b3::compress(tvx::b3::words_from_bytes(key), block.data(), 0, 64, flags);
    EXPECT_EQ(tvx::jackpot_value(m, key), tvx::b3::bytes_from_words(out));
  }
}

TEST(Jackpot, ZeroMessageIsNonTrivial) {
  const Bytes32 v = tvx::jackpot_value(TileMessage{}, sample_key());
  EXPECT_NE(v, Bytes32{});
  const tvx::JackpotMessage zeros{};
  EXPECT_EQ(v, tvx::b3::keyed_hash(sample_key(), zeros));
}

TEST(Jackpot, KeyAndWordOrderMatter) {
  const TileMessage m = sample_msg();
  const Bytes32 base = tvx::jackpot_value(m, sample_key());
  for (std::size_t i = 0; i < 32; ++i) {
    Bytes32 k = sample_key();
    k[i] ^= 0x01;
    EXPECT_NE(tvx::jackpot_value(m, k), base) << i;
  }
  TileMessage swapped = m;
  std::swap(swapped[3], swapped[9]);
  EXPECT_NE(tvx::jackpot_value(swapped, sample_key()), base);
}

}  // namespace
