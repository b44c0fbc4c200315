// The BLAKE3 face against the b3sum tool and the library's hasher, and the bare compression
// against the hasher.
#include "core/blake3.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace {

using tvx::b3::Bytes32;
using tvx::test::b3sum;
using tvx::test::have_b3sum;
using tvx::test::hex;
using tvx::test::pattern_bytes;

const std::size_t kLengths[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 5000, 16385};

TEST(Blake3, PlainAndKeyedHashMatchB3sum) {
  if (!have_b3sum()) GTEST_SKIP() << "b3sum is not installed (scripts/setup installs it)";
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(200 - 3 * i);
  for (std::size_t len : kLengths) {
    auto data = pattern_bytes(len);
    EXPECT_EQ(hex(tvx::b3::hash(data)), b3sum(data, nullptr)) << "length " << len;
    EXPECT_EQ(hex(tvx::b3::keyed_hash(key, data)), b3sum(data, &key)) << "length " << len;
  }
}

// Inputs of one block at most take a shorter way than longer ones: every length around that
// edge against the library's own hasher.
TEST(Blake3, ShortInputsEqualTheLibrarysHasher) {
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(3 * i + 11);
  for (std::size_t len = 0; len <= 130; ++len) {
    const auto data = pattern_bytes(len);
    for (const bool keyed : {false, true}) {
      blake3_hasher h;
      keyed ? blake3_hasher_init_keyed(&h, key.data()) : blake3_hasher_init(&h);
      blake3_hasher_update(&h, data.data(), data.size());
      Bytes32 want;
      blake3_hasher_finalize(&h, want.data(), want.size());
      EXPECT_EQ(keyed ? tvx::b3::keyed_hash(key, data) : tvx::b3::hash(data), want)
          << (keyed ? "keyed, " : "plain, ") << "length " << len;
    }
  }
}

// A single-chunk message is one chain of compressions; done by hand it must give the
// hasher's result, which pins down the argument order of compress().
TEST(Blake3, CompressChainEqualsHasherOnOneChunk) {
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
  for (std::size_t len : {1u, 64u, 65u, 700u, 1024u}) {
    auto data = pattern_bytes(len);
    auto cv = tvx::b3::words_from_bytes(key);
    std::size_t blocks = (len + 63) / 64;
    for (std::size_t b = 0; b < blocks; ++b) {
      uint8_t block[64] = {};
      std::size_t n = std::min<std::size_t>(64, len - 64 * b);
      std::copy_n(data.data() + 64 * b, n, block);
      uint8_t flags = tvx::b3::kKeyedHash;
      if (b == 0) flags |= tvx::b3::kChunkStart;
      if (b + 1 == blocks) flags |= tvx::b3::kChunkEnd | tvx::b3::kRoot;
      cv = tvx::b3::compress(cv, block, 0, uint8_t(n), flags);
    }
    EXPECT_EQ(tvx::b3::bytes_from_words(cv), tvx::b3::keyed_hash(key, data)) << "length " << len;
  }
}

TEST(Blake3, WordsAndBytesAreLittleEndian) {
  Bytes32 b{};
  b[0] = 0x01; b[1] = 0x02; b[2] = 0x03; b[3] = 0x04; b[31] = 0xAB;
  auto w = tvx::b3::words_from_bytes(b);
  EXPECT_EQ(w[0], 0x04030201u);
  EXPECT_EQ(w[7], 0xAB000000u);
  EXPECT_EQ(tvx::b3::bytes_from_words(w), b);
  EXPECT_EQ(tvx::b3::iv()[0], 0x6A09E667u);
}

}  // namespace
