// The batched chunk, parent and block hashes: against the bare compression and the hasher,
// and every SIMD implementation the CPU has against the portable one.
#include "core/blake3_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using tvx::b3::Block;
using tvx::b3::Bytes32;
using tvx::b3::ChunkInput;
using tvx::b3::ParentInput;
using tvx::b3::Simd;
using tvx::b3::Words8;

// A distinct key per seed, stepping by 13 modulo 256: seed 1 starts 1, 14, 27.
Words8 key_words(uint8_t seed) {
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(seed + 13 * i);
  return tvx::b3::words_from_bytes(key);
}

// A chunk hashed block by block with the bare compression.
Bytes32 chunk_by_compression(const ChunkInput& in) {
  // The key is the first chaining value, and each compression's output feeds the next. The 1024
  // bytes make sixteen 64-byte blocks: the start flag goes on the first, the end flag and any root
  // flag on the last.
  Words8 cv = in.key;
  for (std::size_t b = 0; b < 16; ++b) {
    uint8_t flags = in.flags;
    if (b == 0) flags |= tvx::b3::kChunkStart;
    if (b == 15) flags |= tvx::b3::kChunkEnd | (in.root ? tvx::b3::kRoot : 0);
    cv = tvx::b3::compress(cv, in.bytes + 64 * b, in.counter, 64, flags);
  }
  return tvx::b3::bytes_from_words(cv);
}

// Inputs that exercise the grouping: runs of consecutive counters, one crossing 2^32 (the
// high counter word), runs broken by a key (one by its top bit alone), a flag, a root or a
// counter gap, and runs longer than the widest SIMD degree and than the inputs of one library
// call (64), one of them crossing 2^32 where its second call begins.
std::vector<ChunkInput> mixed_chunks(const std::vector<uint8_t>& data) {
  std::vector<ChunkInput> in;
  auto run = [&](uint64_t counter, std::size_t n, const Words8& key, uint8_t flags, bool root) {
    for (std::size_t i = 0; i < n; ++i) {
      // The offset wraps so that a whole chunk still fits in the data. With 64 KiB the modulus is
      // 64513, so input 64 starts at byte 1023, and later inputs are read from unaligned
      // addresses.
      const std::size_t at = (in.size() * 1024) % (data.size() - 1024 + 1);
      in.push_back({data.data() + at, counter + i, key, flags, root});
    }
  };
  run(0, 1, key_words(1), tvx::b3::kKeyedHash, false);
  run(7, 19, key_words(1), tvx::b3::kKeyedHash, false);
  // Eight counters lie below 2^32 and thirteen at or above it.
  run(0xFFFFFFF8u, 21, key_words(1), tvx::b3::kKeyedHash, false);
  run(100, 3, key_words(2), tvx::b3::kKeyedHash, false);
  // The counter continues from 102 under the same key, so the changed flags alone must end the
  // run.
  run(103, 5, key_words(2), 0, false);
  run(0, 1, key_words(3), tvx::b3::kKeyedHash, true);
  // The counter, key and flags all continue from the input before; the root mark is the one
  // difference.
  run(1, 4, key_words(3), tvx::b3::kKeyedHash, false);
  run(uint64_t{1} << 53, 9, key_words(3), tvx::b3::kKeyedHash, false);
  run(200, 33, key_words(4), tvx::b3::kKeyedHash, false);
  // The counter runs on from 232, so the new key is what breaks the run.
  run(233, 5, key_words(5), tvx::b3::kKeyedHash, false);
  Words8 top_bit = key_words(5);
  // Flips a single bit in the last key word, which a comparison of fewer key bits could miss; the
  // counters continue at 238.
  top_bit[7] ^= 0x80000000u;
  run(238, 6, top_bit, tvx::b3::kKeyedHash, false);
  // 0xFFFFFFC0 + 64 is 2^32, and 150 inputs split into calls of 64, 64 and 22.
  run(0xFFFFFFC0u, 150, key_words(6), tvx::b3::kKeyedHash, false);
  // Exactly one full library call.
  run(500, 64, key_words(6), tvx::b3::kKeyedHash, false);
  return in;
}

// Short runs broken by a key or the flags, then one run of 140: three library calls.
std::vector<ParentInput> mixed_parents(const std::vector<uint8_t>& data) {
  std::vector<ParentInput> in;
  for (std::size_t i = 0; i < 185; ++i) {
    // The flags change at 30, 40 and 45, while the key changes at 20, 40 and 45. So the runs are
    // 20, 10, 10, 5 and 140 long, with a break by key alone at 20 and by flags alone at 30.
    const uint8_t flags = i < 30   ? tvx::b3::kKeyedHash
                          : i < 40 ? 0
                          : i < 45 ? tvx::b3::kKeyedHash | tvx::b3::kRoot
                                   : tvx::b3::kKeyedHash;
    in.push_back({data.data() + 64 * i, key_words(uint8_t(i < 45 ? i / 20 : 3)), flags});
  }
  return in;
}

TEST(Blake3Batch, ChunkValuesEqualTheCompressionChain) {
  const auto data = tvx::test::random_bytes(64 * 1024, 1);
  const auto in = mixed_chunks(data);
  std::vector<Bytes32> out(in.size());
  // The portable code is requested explicitly, since the variant tests below use it as their
  // reference.
  tvx::b3::chunk_cvs(in, out, Simd::kPortable);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i], chunk_by_compression(in[i])) << "input " << i;
  }
}

TEST(Blake3Batch, RootChunkUnderKeyIsTheKeyedHashOfTheChunk) {
  const auto data = tvx::test::random_bytes(1024, 2);
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(3 * i + 5);
  // A message of exactly one chunk has no parents, so its chunk value with counter 0 and the root
  // flag is already the full keyed hash.
  const ChunkInput in{data.data(), 0, tvx::b3::words_from_bytes(key), tvx::b3::kKeyedHash, true};
  Bytes32 out;
  tvx::b3::chunk_cvs(std::span(&in, 1), std::span(&out, 1));
  EXPECT_EQ(out, tvx::b3::keyed_hash(key, data));
}

TEST(Blake3Batch, ParentValuesEqualOneCompression) {
  const auto data = tvx::test::random_bytes(64 * 185, 3);
  const auto in = mixed_parents(data);
  std::vector<Bytes32> out(in.size());
  tvx::b3::parent_cvs(in, out, Simd::kPortable);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Parents use counter 0 and a full 64-byte block. The inputs do not carry the parent flag, so
    // the expected value adds it here, as parent_cvs must do itself.
    const Words8 cv =
        tvx::b3::compress(in[i].key, in[i].block, 0, 64, in[i].flags | tvx::b3::kParent);
    EXPECT_EQ(out[i], tvx::b3::bytes_from_words(cv)) << "input " << i;
  }
}

// More messages than one library call takes.
TEST(Blake3Batch, BlockHashesAreKeyedHashesOf64Bytes) {
  const auto data = tvx::test::random_bytes(64 * 150, 4);
  // At 64 messages a call, 150 take two full calls and one of 22.
  std::vector<Block> messages(150);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::copy_n(data.data() + 64 * i, 64, messages[i].begin());
  }
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(250 - i);
  std::vector<Bytes32> out(messages.size());
  tvx::b3::keyed_block_hashes(key, messages, out);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(out[i], tvx::b3::keyed_hash(key, messages[i])) << "message " << i;
  }
}

// Pairs an implementation with the name used in failure messages and in the generated test names.
class Blake3BatchVariant : public ::testing::TestWithParam<std::pair<Simd, const char*>> {};

TEST_P(Blake3BatchVariant, EqualsPortable) {
  const auto [simd, name] = GetParam();
  // Skipping keeps the suite usable on CPUs that lack some of the instruction sets.
  if (!tvx::b3::simd_available(simd)) GTEST_SKIP() << "this CPU has no " << name;
  const auto data = tvx::test::random_bytes(64 * 1024, 5);

  const auto chunks = mixed_chunks(data);
  std::vector<Bytes32> want(chunks.size()), got(chunks.size());
  tvx::b3::chunk_cvs(chunks, want, Simd::kPortable);
  tvx::b3::chunk_cvs(chunks, got, simd);
  EXPECT_EQ(got, want) << name << " chunks";

  const auto parents = mixed_parents(data);
  // Both vectors are resized and cleared, so that results left from the chunks cannot pass for
  // parent values.
  want.assign(parents.size(), {});
  got.assign(parents.size(), {});
  tvx::b3::parent_cvs(parents, want, Simd::kPortable);
  tvx::b3::parent_cvs(parents, got, simd);
  EXPECT_EQ(got, want) << name << " parents";

  std::vector<Block> messages(150);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::copy_n(data.data() + 64 * i, 64, messages[i].begin());
  }
  const Bytes32 key = tvx::b3::bytes_from_words(key_words(9));
  want.assign(messages.size(), {});
  got.assign(messages.size(), {});
  tvx::b3::keyed_block_hashes(key, messages, want, Simd::kPortable);
  tvx::b3::keyed_block_hashes(key, messages, got, simd);
  EXPECT_EQ(got, want) << name << " blocks";
}

// kAuto is included so that the run-time choice is compared with the portable code as well. The
// short strings become test name suffixes, so they must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Implementations, Blake3BatchVariant,
                         ::testing::Values(std::pair(Simd::kAuto, "dispatch"),
                                           std::pair(Simd::kSse2, "sse2"),
                                           std::pair(Simd::kSse41, "sse41"),
                                           std::pair(Simd::kAvx2, "avx2"),
                                           std::pair(Simd::kAvx512, "avx512")),
                         [](const auto& info) { return std::string(info.param.second); });

}  // namespace
