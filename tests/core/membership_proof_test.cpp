// Canonical sibling order, proof map, extraction, subtree values and proof roots.
#include "core/membership_proof.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/sibling_order.h"
#include "test_support.h"

namespace {

using tvx::MerkleProof;
using tvx::SiblingPosition;
using tvx::TreeKey;
using tvx::b3::Bytes32;

constexpr const char* kNotCovered = "Not all required bytes covered by leaves";

// Steps of 29 modulo 256 give 32 different bytes, so a key cut short or read out of order would
// not pass for this one.
Bytes32 sample_key() {
  Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(7 + 29 * i);
  return key;
}

struct Stream {
  std::vector<uint8_t> bytes;
  tvx::ChunkTree tree;
};

Stream make_stream(uint64_t chunks, uint64_t seed = 1) {
  Stream s;
  s.bytes = tvx::test::random_bytes(chunks * 1024, seed);
  s.tree = tvx::build_chunk_tree(TreeKey::keyed(sample_key()), s.bytes);
  return s;
}

// ASSERT macros need a void function, so a refusal is recorded with EXPECT and an empty proof
// stands in for the value that is not there.
MerkleProof open(const Stream& s, std::vector<uint64_t> chunks) {
  auto proof = tvx::open_chunks(s.tree, s.bytes, chunks);
  EXPECT_TRUE(proof.has_value());
  return proof.has_value() ? std::move(proof).value() : MerkleProof{};
}

// A position is level, index, first byte and end byte. Five chunks make levels of 5, 3, 2 and 1
// nodes: chunk 4 has no partner at levels 0 and 1 and is carried up until it meets node 0 of level
// 2.
TEST(SiblingOrder, FiveChunkExamples) {
  struct Case {
    std::vector<uint64_t> opened;
    std::vector<SiblingPosition> want;
  };
  // For {1, 3}, level 0 asks for nodes 0 and 2, level 1 then has both the nodes it pairs, and
  // level 2 asks for node 1, whose range stops at the stream's end, 5120, and not at 8192. {4}
  // finds its first partner at level 2.
  const Case cases[] = {
      {{1, 3}, {{0, 0, 0, 1024}, {0, 2, 2048, 3072}, {2, 1, 4096, 5120}}},
      {{3, 1, 3}, {{0, 0, 0, 1024}, {0, 2, 2048, 3072}, {2, 1, 4096, 5120}}},
      {{4}, {{2, 0, 0, 4096}}},
      {{0}, {{0, 1, 1024, 2048}, {1, 1, 2048, 4096}, {2, 1, 4096, 5120}}},
      {{0, 1, 2, 3, 4}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tvx::sibling_positions(c.opened, 5, 5 * 1024), c.want)
        << ::testing::PrintToString(c.opened);
  }
}

// With a single leaf there is no level to climb, so even the out-of-range chunk 7 asks for
// nothing.
TEST(SiblingOrder, OneChunkNeedsNothing) {
  const std::vector<uint64_t> opened = {0, 7};
  EXPECT_TRUE(tvx::sibling_positions(opened, 1, 1024).empty());
}

TEST(SiblingOrder, ChunksBeyondTheTreeAreTakenLiterally) {
  // Chunk 1001 in a five-chunk tree asks for node 1000 of level 0, capped at the stream end.
  const std::vector<uint64_t> opened = {1001};
  // The sibling number is 1001 with its lowest bit flipped. Its start, 1024000, lies past its
  // capped end, so a range from here can run backwards.
  const auto got = tvx::sibling_positions(opened, 5, 5 * 1024);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), (SiblingPosition{0, 1000, 1000 * 1024, 5 * 1024}));
  // A range past 2^64 bytes is refused.
  const std::vector<uint64_t> huge = {(uint64_t{1} << 60) + 1};
  // The sibling, node 2^60, would start at byte 2^70. That must fault, since wrapped to 64 bits it
  // would read as offset 0.
  EXPECT_THROW(tvx::sibling_positions(huge, 5, 5 * 1024), tvx::InternalFault);
  const std::vector<uint64_t> top = {UINT64_MAX};
  EXPECT_THROW(tvx::sibling_positions(top, UINT64_MAX, UINT64_MAX), tvx::InternalFault);
}

TEST(OpenChunks, BuildsTheProofOfTheDistinctChunksInOrder) {
  const Stream s = make_stream(5);
  const MerkleProof proof = open(s, {3, 1, 3});
  // The picks come out sorted and without the repeat, and the leaves follow that order, so
  // leaves[1] below is chunk 3.
  EXPECT_EQ(proof.leaf_indices, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(proof.num_leaves, 5u);
  EXPECT_EQ(proof.root, s.tree.root);
  ASSERT_EQ(proof.leaves.size(), 2u);
  EXPECT_TRUE(std::equal(proof.leaves[1].begin(), proof.leaves[1].end(), s.bytes.begin() + 3072));
  EXPECT_EQ(proof.siblings,
            (std::vector<Bytes32>{s.tree.levels[0][0], s.tree.levels[0][2], s.tree.levels[2][1]}));

  // Chunk 2 exists and 5 is the first number past the end: one bad number refuses the whole
  // request, as an error and not a fault.
  const std::vector<uint64_t> beyond = {2, 5};
  const auto refused = tvx::open_chunks(s.tree, s.bytes, beyond);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "chunk 5 is beyond the 5 chunks of the stream");
}

TEST(OpenChunks, ShortLastChunkIsZeroPadded) {
  const auto bytes = tvx::test::random_bytes(1500, 4);
  const tvx::ChunkTree tree = tvx::build_chunk_tree(TreeKey::keyed(sample_key()), bytes);
  const std::vector<uint64_t> last = {1};
  const auto proof = tvx::open_chunks(tree, bytes, last);
  ASSERT_TRUE(proof.has_value());
  EXPECT_TRUE(std::equal(bytes.begin() + 1024, bytes.end(), proof->leaves[0].begin()));
  EXPECT_TRUE(std::all_of(proof->leaves[0].begin() + 476, proof->leaves[0].end(),
                          [](uint8_t b) { return b == 0; }));
  // The commitment is taken over the 1500 unpadded bytes and the proof holds a padded leaf; they
  // agree because the commitment covers the zero-padded stream.
  EXPECT_EQ(tvx::proof_root(*proof, sample_key()), tvx::commit(sample_key(), bytes));
}

std::vector<tvx::ProofMapEntry> entries_of(const tvx::ProofMap& map) {
  return {map.entries().begin(), map.entries().end()};
}

TEST(ProofMap, PairsRangesWithSiblingsAsFarAsBothGo) {
  const Stream s = make_stream(5);
  MerkleProof proof = open(s, {1, 3});
  const auto& sib = proof.siblings;
  // The ranges follow from the leaf indices and the padded length. The siblings are bare hashes,
  // so their place in the list alone ties each one to its range.
  const tvx::ProofMap full = tvx::proof_map(proof, 5 * 1024);
  EXPECT_EQ(entries_of(full), (std::vector<tvx::ProofMapEntry>{
                                {0, 1024, sib[0]}, {2048, 3072, sib[1]}, {4096, 5120, sib[2]}}));
  ASSERT_NE(full.find(2048, 3072), nullptr);
  EXPECT_EQ(*full.find(2048, 3072), sib[1]);
  EXPECT_EQ(full.find(2048, 4096), nullptr);

  MerkleProof fewer = proof;
  fewer.siblings.pop_back();
  // Three ranges and two hashes give two entries without an error; it is proof_root that insists
  // on the exact count.
  EXPECT_EQ(tvx::proof_map(fewer, 5 * 1024).entries().size(), 2u);
  MerkleProof more = proof;
  more.siblings.push_back(Bytes32{1});
  EXPECT_EQ(entries_of(tvx::proof_map(more, 5 * 1024)), entries_of(full));
  MerkleProof none = proof;
  none.siblings.clear();
  EXPECT_TRUE(tvx::proof_map(none, 5 * 1024).entries().empty());
  // num_leaves plays no part; the padded length decides the tree.
  MerkleProof declared = proof;
  declared.num_leaves = 99;
  EXPECT_EQ(entries_of(tvx::proof_map(declared, 5 * 1024)), entries_of(full));
}

// The list is not sorted by range, and of two equal ranges the earlier entry wins. For a repeated
// chunk proof_root does the opposite and keeps the later leaf.
TEST(ProofMap, FindGivesTheFirstEntryOfARange) {
  const Bytes32 first{1}, second{2};
  const tvx::ProofMap map({{4096, 5120, Bytes32{9}}, {0, 1024, first}, {0, 1024, second}});
  ASSERT_NE(map.find(0, 1024), nullptr);
  EXPECT_EQ(*map.find(0, 1024), first);
  EXPECT_EQ(map.find(0, 2048), nullptr);
}

TEST(Extract, ReadsAcrossOpenedChunks) {
  const Stream s = make_stream(5);
  const MerkleProof proof = open(s, {1, 2, 4});
  struct Case {
    uint64_t offset, length;
    bool covered;
  };
  // The opened bytes are [1024, 3072) and [4096, 5120). 1500 + 1000 ends at 2500 and crosses a
  // chunk edge inside them, while 4096 + 1025 asks for one byte past the end. A length of 0 needs
  // no coverage.
  const Case cases[] = {
      {1024, 2048, true},  // two whole chunks
      {1500, 1000, true},  // straddles chunks 1 and 2
      {2048, 1024, true},
      {4100, 900, true},
      {1024, 0, true},
      {3000, 100, false},   // straddles chunk 2 (opened) and 3 (not)
      {0, 1, false},        // chunk 0 not opened
      {4096, 1025, false},  // past the last chunk
      {1024, uint64_t{1} << 40, false},
  };
  for (const Case& c : cases) {
    const auto got = tvx::extract(proof, c.offset, c.length);
    if (c.covered) {
      ASSERT_TRUE(got.has_value()) << c.offset << "+" << c.length;
      EXPECT_TRUE(std::equal(got->begin(), got->end(), s.bytes.begin() + c.offset,
                             s.bytes.begin() + c.offset + c.length))
          << c.offset << "+" << c.length;
    } else {
      ASSERT_FALSE(got.has_value()) << c.offset << "+" << c.length;
      EXPECT_EQ(got.error().message(), kNotCovered);
    }
  }
}

// Coverage is a sum of overlaps that must equal the length exactly. With chunk 1 listed twice,
// 2048 bytes are counted against the 1024 asked for, so the request is refused.
TEST(Extract, CountsEveryOverlapAndUsesOnlyPairedLeaves) {
  const Stream s = make_stream(4);
  MerkleProof twice = open(s, {1});
  twice.leaves.push_back(twice.leaves[0]);
  twice.leaf_indices.push_back(1);
  const auto dup = tvx::extract(twice, 1024, 1024);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), kNotCovered);
  // Twice-counted chunk 1 makes up for the missing chunk 2.
  const auto made_up = tvx::extract(twice, 1024, 2048);
  // Here 1024 + 1024 counted equals the 2048 asked for, so the call succeeds, and the half that
  // chunk 2 would fill stays zero.
  ASSERT_TRUE(made_up.has_value());
  EXPECT_TRUE(
      std::all_of(made_up->begin() + 1024, made_up->end(), [](uint8_t b) { return b == 0; }));

  MerkleProof unpaired = open(s, {1});
  unpaired.leaf_indices.push_back(2);  // no leaf behind it
  // Leaves and indices pair up by place as far as the shorter list goes, so index 2 adds no
  // coverage and chunk 1 still answers.
  EXPECT_FALSE(tvx::extract(unpaired, 2048, 10).has_value());
  EXPECT_TRUE(tvx::extract(unpaired, 1024, 10).has_value());
}

TEST(Extract, RangesPastTwoToTheSixtyFourAreFaults) {
  const Stream s = make_stream(2);
  MerkleProof proof = open(s, {0});
  EXPECT_THROW((void)tvx::extract(proof, UINT64_MAX, 2), tvx::InternalFault);
  proof.leaf_indices[0] = uint64_t{1} << 54;  // its chunk would start at 2^64
  // The request itself is small; the overflow comes from 2^54 * 1024, worked out to place the
  // leaf.
  EXPECT_THROW((void)tvx::extract(proof, 0, 10), tvx::InternalFault);
}

TEST(SubtreeValue, TakesTheMapFirstAndRecomputesTheRest) {
  const Stream s = make_stream(5);
  const TreeKey key = TreeKey::keyed(sample_key());
  const MerkleProof proof = open(s, {0, 1, 2, 3});  // only [4096, 5120) comes as a sibling
  const tvx::OpenedChunks leaves(proof);
  const tvx::ProofMap map = tvx::proof_map(proof, 5 * 1024);
  ASSERT_EQ(map.entries().size(), 1u);

  EXPECT_EQ(tvx::subtree_value(leaves, map, sample_key(), 4096, 5120).value(), s.tree.levels[0][4]);
  EXPECT_EQ(tvx::subtree_value(leaves, map, sample_key(), 0, 4096).value(), s.tree.levels[2][0]);
  EXPECT_EQ(tvx::subtree_value(leaves, map, sample_key(), 2048, 3072).value(), s.tree.levels[0][2]);
  // The whole stream, without ROOT: the chunks, then the sibling.
  EXPECT_EQ(tvx::subtree_value(leaves, map, sample_key(), 0, 5120).value(),
            tvx::range_cv(key, s.bytes, 0, 5120));

  // A map value is taken as it is, without hashing.
  const tvx::ProofMap fake({{0, 4096, Bytes32{42}}});
  // All four chunks of the range are opened and would hash to another value, so getting 42 shows
  // that the map is consulted before the leaves.
  EXPECT_EQ(tvx::subtree_value(leaves, fake, sample_key(), 0, 4096).value(), Bytes32{42});
}

TEST(SubtreeValue, UnopenedChunkFailsAndNonSubtreeFaults) {
  const Stream s = make_stream(5);
  const MerkleProof proof = open(s, {0, 2});
  const tvx::OpenedChunks leaves(proof);
  const tvx::ProofMap empty({});
  // The range is a proper subtree, but chunks 1 and 3 are neither opened nor in the map. The proof
  // falls short, so an error is returned.
  const auto missing = tvx::subtree_value(leaves, empty, sample_key(), 0, 4096);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), kNotCovered);
  // These ranges name no node, whatever the proof holds: 512 is not on a chunk edge, chunks 1 and
  // 2 lie under different parents, and the last range is empty. They throw where a short proof
  // returns an error.
  EXPECT_THROW((void)tvx::subtree_value(leaves, empty, sample_key(), 512, 1536),
               tvx::InternalFault);
  EXPECT_THROW((void)tvx::subtree_value(leaves, empty, sample_key(), 1024, 3072),
               tvx::InternalFault);
  EXPECT_THROW((void)tvx::subtree_value(leaves, empty, sample_key(), 2048, 2048),
               tvx::InternalFault);
}

TEST(ProofRoot, SingleChunkStream) {
  const Stream s = make_stream(1);
  const MerkleProof proof = open(s, {0});
  EXPECT_EQ(proof.num_leaves, 1u);
  EXPECT_TRUE(proof.siblings.empty());
  // The only chunk is also the root, so its value is finished as a root and equals the ordinary
  // keyed hash of the 1024 bytes.
  EXPECT_EQ(tvx::proof_root(proof, sample_key()), tvx::b3::keyed_hash(sample_key(), s.bytes));

  MerkleProof with_sibling = proof;
  with_sibling.siblings.push_back(Bytes32{});
  EXPECT_EQ(tvx::proof_root(with_sibling, sample_key()), std::nullopt);
  MerkleProof other_chunk = proof;
  other_chunk.leaf_indices[0] = 1;
  EXPECT_EQ(tvx::proof_root(other_chunk, sample_key()), std::nullopt);
}

TEST(ProofRoot, NoneWithoutLeavesOrWithTheWrongSiblingCount) {
  const Stream s = make_stream(5);
  const MerkleProof proof = open(s, {1, 3});
  ASSERT_EQ(proof.siblings.size(), 3u);
  EXPECT_EQ(tvx::proof_root(proof, sample_key()), s.tree.root);

  MerkleProof two = proof;
  two.siblings.pop_back();
  // Chunks 1 and 3 of five need exactly three siblings. Two leave a node unfilled and four leave
  // one unused; either way there is no root, not one made from what fits.
  EXPECT_EQ(tvx::proof_root(two, sample_key()), std::nullopt);
  MerkleProof four = proof;
  four.siblings.push_back(proof.siblings[0]);
  EXPECT_EQ(tvx::proof_root(four, sample_key()), std::nullopt);
  MerkleProof no_indices = proof;
  no_indices.leaf_indices.clear();
  EXPECT_EQ(tvx::proof_root(no_indices, sample_key()), std::nullopt);
}

TEST(ProofRoot, RepeatedChunkNumberKeepsTheLaterLeaf) {
  const Stream s = make_stream(5);
  MerkleProof proof = open(s, {4});
  tvx::Chunk forged = proof.leaves[0];
  forged[0] ^= 1;
  MerkleProof later_genuine = proof;
  // Leaf and index go in at the same end of their lists, which keeps the pairs aligned. The repeat
  // asks for no further sibling, so the count still fits and only the order of the two leaves
  // decides.
  later_genuine.leaves.insert(later_genuine.leaves.begin(), forged);
  later_genuine.leaf_indices.insert(later_genuine.leaf_indices.begin(), 4);
  EXPECT_EQ(tvx::proof_root(later_genuine, sample_key()), s.tree.root);
  MerkleProof later_forged = proof;
  later_forged.leaves.push_back(forged);
  later_forged.leaf_indices.push_back(4);
  EXPECT_NE(tvx::proof_root(later_forged, sample_key()), s.tree.root);
}

TEST(ProofRoot, HostileLeafCountsStayBounded) {
  const Stream s = make_stream(5);
  for (uint64_t declared : {uint64_t{0}, uint64_t{2}, UINT64_MAX}) {
    MerkleProof proof = open(s, {1, 3});
    proof.num_leaves = declared;
    // Under a wrong leaf count the result may be nullopt or another root, and NE accepts both. The
    // call must also return for UINT64_MAX, so its work cannot grow with the declared count.
    EXPECT_NE(tvx::proof_root(proof, sample_key()), s.tree.root) << declared;
  }
  MerkleProof far = open(s, {1});
  far.leaf_indices[0] = UINT64_MAX;
  EXPECT_EQ(tvx::proof_root(far, sample_key()), std::nullopt);
}

// For random trees and opened sets: the canonical proof gives the commitment, every sibling
// resolves through the proof map, and any flipped byte of a leaf or a sibling changes the root.
TEST(ProofRoot, CanonicalProofsOfRandomTreesGiveTheCommitment) {
  std::mt19937_64 rng(2024);
  for (int iter = 0; iter < 150; ++iter) {
    const uint64_t chunks = 1 + rng() % 70;
    const Stream s = make_stream(chunks, iter);
    std::vector<uint64_t> opened;
    const uint64_t picks = 1 + rng() % std::min<uint64_t>(chunks, 6);
    for (uint64_t i = 0; i < picks; ++i) opened.push_back(rng() % chunks);
    const MerkleProof proof = open(s, opened);
    const std::string where =
        ::testing::PrintToString(proof.leaf_indices) + " of " + std::to_string(chunks);
    ASSERT_EQ(tvx::proof_root(proof, sample_key()), s.tree.root) << where;

    const tvx::OpenedChunks leaves(proof);
    const tvx::ProofMap map = tvx::proof_map(proof, chunks * 1024);
    EXPECT_EQ(map.entries().size(), proof.siblings.size()) << where;
    const uint64_t end = chunks * 1024;
    if (chunks > 1) {
      EXPECT_EQ(tvx::subtree_value(leaves, map, sample_key(), 0, end).value(),
                tvx::range_cv(TreeKey::keyed(sample_key()), s.bytes, 0, end))
          << where;
    }

    MerkleProof flipped = proof;
    const std::size_t leaf = rng() % flipped.leaves.size();
    // The mask is 1 to 255, not 0, so the byte does change.
    flipped.leaves[leaf][rng() % 1024] ^= uint8_t(1 + rng() % 255);
    EXPECT_NE(tvx::proof_root(flipped, sample_key()), s.tree.root) << where;
    // A proof that opens every chunk has no siblings, and rng() % 0 would be undefined.
    if (!proof.siblings.empty()) {
      // Starting again from the genuine proof leaves the sibling as the only change; otherwise the
      // altered leaf alone would explain a different root.
      flipped = proof;
      flipped.siblings[rng() % flipped.siblings.size()][rng() % 32] ^= uint8_t(1 + rng() % 255);
      EXPECT_NE(tvx::proof_root(flipped, sample_key()), s.tree.root) << where;
    }
  }
}

}  // namespace
