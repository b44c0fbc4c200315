// A proof map keeps only as many sibling positions as the proof has siblings. A proof with
// millions of leaf indices spread over a deep tree and a few siblings used to have every
// position of every index worked out and stored (gigabytes for a 64 MiB proof); the kept ones
// are the same, they are all it allocates, and a position that does not fit in 64 bits still
// faults wherever it falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation_watch.h"
#include "core/fault.h"
#include "core/membership_proof.h"
#include "core/sibling_order.h"

namespace {

using tvx::SiblingPosition;

struct Tree {
  std::vector<uint64_t> opened;
  uint64_t num_leaves;
};

// Leaves 3, 8 and 9 of 23, leaves past the tree, and indices spread over 2^38 chunks.
std::vector<Tree> trees() {
  std::vector<uint64_t> spread;
  for (uint64_t j = 0; j < 5000; ++j) spread.push_back(64 + j * 65537);
  return {{{1, 3}, 5}, {{3, 9, 8, 3}, 23}, {{1001, 4}, 5}, {spread, uint64_t(1) << 38}};
}

TEST(SiblingOrderRegression, KeptPositionsAreThePrefixOfTheWholeOrder) {
  for (const Tree& t : trees()) {
    const uint64_t padded = t.num_leaves * 1024;
    const std::vector<SiblingPosition> all = tvx::sibling_positions(t.opened, t.num_leaves, padded);
    for (std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(2), all.size() - 1,
                              all.size(), all.size() + 1}) {
      const std::vector<SiblingPosition> kept =
          tvx::sibling_positions(t.opened, t.num_leaves, padded, limit);
      const std::vector<SiblingPosition> prefix(all.begin(),
                                                all.begin() + std::min(limit, all.size()));
      EXPECT_EQ(kept, prefix) << t.num_leaves << " leaves, limit " << limit;
    }
  }
}

TEST(SiblingOrderRegression, FaultsPastTheLimitStay) {
  // Chunk 1 needs node 0 first; the chunk past 2^54 needs a range beyond 2^64 bytes.
  const std::vector<uint64_t> opened = {1, (uint64_t(1) << 60) + 1};
  EXPECT_THROW((void)tvx::sibling_positions(opened, 5, 5 * 1024, 1), tvx::InternalFault);
}

// What a kept order allocates: the opened chunks' numbers twice (the known nodes of a level and
// of the next), the kept positions, and a little more.
std::size_t kept_order_bytes(std::size_t opened, std::size_t kept) {
  return 2 * opened * sizeof(uint64_t) + kept * sizeof(SiblingPosition) + 4096;
}

TEST(SiblingOrderRegression, AKeptOrderAllocatesOnlyWhatItKeeps) {
  const Tree spread = trees().back();
  const uint64_t padded = spread.num_leaves * 1024;
  const std::size_t all = tvx::sibling_positions(spread.opened, spread.num_leaves, padded).size();
  ASSERT_GT(all * sizeof(SiblingPosition), 4 * kept_order_bytes(spread.opened.size(), 3));
  tvx::test::AllocationWatch watch;
  const std::vector<SiblingPosition> kept =
      tvx::sibling_positions(spread.opened, spread.num_leaves, padded, 3);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_LE(watch.bytes(), kept_order_bytes(spread.opened.size(), 3));
}

TEST(SiblingOrderRegression, ProofMapPairsTheSameRanges) {
  tvx::MerkleProof proof;
  for (uint64_t j = 0; j < 100000; ++j) proof.leaf_indices.push_back(64 + j * 2621441);
  for (uint8_t s = 0; s < 3; ++s) proof.siblings.push_back({s});
  const uint64_t chunks = uint64_t(1) << 38;
  const std::vector<SiblingPosition> all =
      tvx::sibling_positions(proof.leaf_indices, chunks, chunks * 1024);
  ASSERT_GT(all.size(), 1000000u);

  std::size_t allocated;
  const tvx::ProofMap map = [&] {
    tvx::test::AllocationWatch watch;
    tvx::ProofMap m = tvx::proof_map(proof, chunks * 1024);
    allocated = watch.bytes();
    return m;
  }();
  // Some 3 MB, where the whole order is more than 30.
  EXPECT_LE(allocated,
            kept_order_bytes(proof.leaf_indices.size(), 3) + 3 * sizeof(tvx::ProofMapEntry));
  ASSERT_EQ(map.entries().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(map.entries()[i], (tvx::ProofMapEntry{all[i].start, all[i].end, proof.siblings[i]}));
  }
}

}  // namespace
