// Chunk-tree commitments, levels and subtree values.
#include "core/chunk_tree.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fault.h"
#include "test_support.h"

namespace {

using tvx::TreeKey;
using tvx::b3::Bytes32;

// Checks that commit and the root of build_chunk_tree both give the BLAKE3 hash of the stream
// zero-padded to whole 1024-byte chunks, keyed or plain. The expected values come from the
// library's hash, from the b3sum tool, and from range_cv, which works out a node from its byte
// range and not from stored levels. Later tests pin down which ranges count as subtrees and where
// such a range splits, since range_cv depends on both rules. Impossible ranges are expected to
// throw InternalFault and not to return a value.
Bytes32 sample_key() {
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA5 ^ (11 * i));
  return key;
}

// Rounds the length up through leaf_count: 1500 bytes count as 2 leaves and grow to 2048 bytes. An
// empty stream stays empty, because leaf_count(0) is 0.
std::vector<uint8_t> zero_padded(std::vector<uint8_t> stream) {
  stream.resize(tvx::leaf_count(stream.size()) * 1024, 0);
  return stream;
}

// One and a few chunks, short and whole last chunks, powers of two and not.
const std::size_t kLengths[] = {1,        1023,     1024,         1025,
                                1500,     2048,     3 * 1024,     5 * 1024 + 7,
                                7 * 1024, 8 * 1024, 9 * 1024 + 1, 33 * 1024};

TEST(ChunkTree, CommitIsTheKeyedHashOfTheZeroPaddedStream) {
  const Bytes32 key = sample_key();
  for (std::size_t len : kLengths) {
    const auto stream = tvx::test::random_bytes(len, len);
    const auto padded = zero_padded(stream);
    const Bytes32 want = tvx::b3::keyed_hash(key, padded);
    EXPECT_EQ(tvx::commit(key, stream), want) << "length " << len;
    EXPECT_EQ(tvx::build_chunk_tree(TreeKey::keyed(key), stream).root, want) << "length " << len;
  }
}

TEST(ChunkTree, CommitMatchesB3sumOfThePaddedStream) {
  if (!tvx::test::have_b3sum())
    GTEST_SKIP() << "b3sum is not installed (scripts/setup installs it)";
  const Bytes32 key = sample_key();
  for (std::size_t len : kLengths) {
    const auto stream = tvx::test::pattern_bytes(len);
    EXPECT_EQ(tvx::test::hex(tvx::commit(key, stream)), tvx::test::b3sum(zero_padded(stream), &key))
        << "length " << len;
  }
}

TEST(ChunkTree, PlainTreeIsTheUnkeyedHash) {
  for (std::size_t len : {1024u, 1500u, 5 * 1024u}) {
    const auto stream = tvx::test::random_bytes(len, 7);
    EXPECT_EQ(tvx::commit(TreeKey::plain(), stream), tvx::b3::hash(zero_padded(stream)))
        << "length " << len;
  }
}

// An empty stream has no leaves, so there are no levels at all and the root is a fixed zero value.
// Code that reads levels.front() or levels.back() has to rule this case out first.
TEST(ChunkTree, EmptyStreamCommitsToZero) {
  const std::vector<uint8_t> empty;
  EXPECT_EQ(tvx::commit(sample_key(), empty), Bytes32{});
  const tvx::ChunkTree tree = tvx::build_chunk_tree(TreeKey::keyed(sample_key()), empty);
  EXPECT_TRUE(tree.levels.empty());
  EXPECT_EQ(tree.root, Bytes32{});
}

TEST(ChunkTree, LeafCountRoundsUp) {
  EXPECT_EQ(tvx::leaf_count(0), 0u);
  EXPECT_EQ(tvx::leaf_count(1), 1u);
  EXPECT_EQ(tvx::leaf_count(1024), 1u);
  EXPECT_EQ(tvx::leaf_count(1025), 2u);
  EXPECT_EQ(tvx::leaf_count(4 * 257), 2u);  // 257 routing entries
  // The largest length must still round up to 2^54 leaves; adding 1023 before dividing would wrap
  // around and give 0.
  EXPECT_EQ(tvx::leaf_count(UINT64_MAX), (UINT64_MAX >> 10) + 1);
}

// Levels pair neighbours and carry an odd last node; the split definition of CV(a, b) must
// give every node's value, and the root its parent (or the single chunk's root).
TEST(ChunkTree, EveryNodeOfTheLevelsIsItsRangeValue) {
  const TreeKey key = TreeKey::keyed(sample_key());
  for (uint64_t chunks = 1; chunks <= 19; ++chunks) {
    // Leaving out the last 100 bytes makes the final chunk short in each tree, so padding is
    // tested along with the shape. One chunk means 924 bytes.
    const auto stream = tvx::test::random_bytes(chunks * 1024 - 100, chunks);
    const uint64_t padded = chunks * 1024;
    const tvx::ChunkTree tree = tvx::build_chunk_tree(key, stream);
    ASSERT_FALSE(tree.levels.empty());
    EXPECT_EQ(tree.levels.front().size(), chunks);
    // Levels stop at the two children of the root, which is kept apart because its compression
    // carries the ROOT flag. Five chunks give levels of 5, 3 and 2 nodes.
    EXPECT_EQ(tree.levels.back().size(), chunks == 1 ? 1u : 2u) << chunks << " chunks";
    uint64_t size = 1024;
    for (std::size_t g = 0; g < tree.levels.size(); ++g, size *= 2) {
      if (g > 0) {
        EXPECT_EQ(tree.levels[g].size(), (tree.levels[g - 1].size() + 1) / 2);
      }
      for (uint64_t u = 0; u < tree.levels[g].size(); ++u) {
        const uint64_t a = u * size;
        // The last node of a level may cover less than the full size. With five chunks, level 2
        // node 1 starts at 4096 and ends at 5120, not 8192, so it equals the value of chunk 4
        // carried up unchanged.
        const uint64_t b = std::min(a + size, padded);
        EXPECT_EQ(tvx::range_cv(key, stream, a, b), tree.levels[g][u])
            << chunks << " chunks, level " << g << " node " << u;
      }
    }
    EXPECT_EQ(tree.root, tvx::commit(sample_key(), stream)) << chunks << " chunks";
  }
}

TEST(ChunkTree, SingleChunkRootCarriesRootOnItsLastBlock) {
  const auto stream = tvx::test::random_bytes(1024, 11);
  tvx::Chunk chunk;
  std::copy(stream.begin(), stream.end(), chunk.begin());
  const TreeKey key = TreeKey::keyed(sample_key());
  EXPECT_EQ(tvx::chunk_root(key, chunk), tvx::b3::keyed_hash(sample_key(), stream));
  // A chunk's chaining value lacks ROOT, so it can't stand in for the root of a one-chunk stream.
  // The chunk number is hashed too, so equal bytes at another position give another value.
  EXPECT_NE(tvx::chunk_cv(key, chunk, 0), tvx::chunk_root(key, chunk));
  EXPECT_NE(tvx::chunk_cv(key, chunk, 0), tvx::chunk_cv(key, chunk, 1));
}

TEST(ChunkTree, SubtreeSplitIsTheLargestPowerOfTwoBelow) {
  struct Case {
    uint64_t a, b, c;
  };
  // The split is an absolute offset: the start plus the largest power of two strictly below the
  // length. For 8192..11264 the length is 3072, so 2048 is added and the split is 10240; a length
  // of 4096 splits at 2048.
  const Case cases[] = {{0, 2048, 1024},
                        {0, 3072, 2048},
                        {0, 4096, 2048},
                        {0, 5120, 4096},
                        {4096, 6144, 5120},
                        {8192, 11264, 10240},
                        {0, uint64_t{1} << 40, uint64_t{1} << 39}};
  for (const Case& c : cases) EXPECT_EQ(tvx::subtree_split(c.a, c.b), c.c) << c.a << ".." << c.b;
  // A single chunk has no two parts to split into.
  EXPECT_THROW(tvx::subtree_split(0, 1024), tvx::InternalFault);
}

TEST(ChunkTree, RangesThatCannotBeSubtreesAreFaults) {
  struct Case {
    uint64_t a, b;
    bool ok;
  };
  // The cases follow one rule: a range is whole, non-empty chunks, and unless it starts at chunk 0
  // its length in chunks is at most the largest power of two dividing the starting chunk number.
  const Case cases[] = {
      {0, 5120, true},
      {4096, 5120, true},
      {2048, 4096, true},
      {1024, 2048, true},
      {100, 1124, false},   // not on a chunk boundary
      {1024, 1024, false},  // empty
      {2048, 1024, false},  // reversed
      {0, 1500, false},     // not whole chunks
      {1024, 3072, false},  // chunk 1 starts subtrees of one chunk only
      {2048, 6144, false},  // chunk 2: at most two chunks
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(tvx::check_subtree(c.a, c.b)) << c.a << ".." << c.b;
    } else {
      EXPECT_THROW(tvx::check_subtree(c.a, c.b), tvx::InternalFault) << c.a << ".." << c.b;
    }
  }
  const auto stream = tvx::test::random_bytes(5 * 1024, 3);
  const TreeKey key = TreeKey::keyed(sample_key());
  EXPECT_THROW(tvx::range_cv(key, stream, 0, 1500), tvx::InternalFault);
  // Chunk 4 could start a two-chunk subtree, so the range has a valid shape; it fails because the
  // stream ends at 5120.
  EXPECT_THROW(tvx::range_cv(key, stream, 4096, 6144), tvx::InternalFault);  // past the end
}

}  // namespace
