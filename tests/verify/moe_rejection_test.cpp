// Every expert check, routing-strip and routing-membership check and routing rule that a proof
// can reach, through the export, each from a genuine proof changed in one respect.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/membership_proof.h"
#include "exported_verifier.h"
#include "moe_proof_builder.h"
#include "moe_sample_jobs.h"
#include "proof_writer.h"

namespace tvx::test {
namespace {

constexpr uint32_t kEasyBits = 0x207fffff;

PlainProof built(const MoEJob& job, const MoETile& tile) {
  return build_moe_proof(job, tile, sample_header()).proof;
}

// The four-expert proof on expert 2: end offsets [8, 14, 24, 32], B^T rows 20..23 in the
// region [16, 24), routing indices 14..21.
PlainProof expert2() { return built(four_expert_job(), four_expert_tile(2)); }

PlainProof with_offsets(PlainProof p, std::vector<uint32_t> offsets) {
  p.moe->routing_end_offsets = std::move(offsets);
  return p;
}

MoEJob reordered_expert2(std::vector<uint32_t> tokens) {
  return moe_job(16, 8, 2,
                 {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}, tokens,
                  {3, 5, 7, 9, 11, 13, 14, 15}});
}

// m = 4, e = 2, top_k = 1, offsets [4, 4]: the tile on expert 0 reads routing indices 0..3.
PlainProof empty_last_expert() {
  return built(moe_job(4, 16, 1, {{0, 1, 2, 3}, {}}), consecutive_tile(0, 4, 0, 8));
}

// Dimensions too large to hash whole: only the tile's chunks are real.
PlainProof sparse(MoEJob job, const MoETile& tile) {
  job.sparse = true;
  return built(job, tile);
}

struct RejectionCase {
  std::string name;
  std::function<PlainProof()> proof;
  std::string message;
  uint32_t status = VERIFY_REJECTED;
};

void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.name; }

class MoERejection : public testing::TestWithParam<RejectionCase> {};

TEST_P(MoERejection, EndsWithItsMessage) {
  const RejectionCase& c = GetParam();
  EXPECT_EQ(call_export(encode_proof(c.proof()), 2, kEasyBits),
            (Answer{c.status, delivered(c.message)}));
}

constexpr uint64_t kU32Limit = uint64_t(1) << 32;

INSTANTIATE_TEST_SUITE_P(
    Export, MoERejection,
    testing::Values(
        // The expert conversion, in its order.
        RejectionCase{"ExpertIndexEqualToE",
                      [] {
                        PlainProof p = expert2();
                        p.moe->expert_idx = 4;
                        return p;
                      },
                      "rejected: Condition failed: `(moe.expert_idx as usize) < moe.e` (4 vs 4)"},
        RejectionCase{"OneEndOffsetMissing",
                      [] { return with_offsets(expert2(), {8, 14, 24}); },
                      "rejected: Condition failed: `moe.e == moe.routing_end_offsets.len()` (4 vs "
                      "3)"},
        RejectionCase{"BtRowAtTheEndOfTheRegion",
                      [] {
                        PlainProof p = expert2();
                        p.bt_proof.row_indices = {20, 21, 22, 24};
                        return p;
                      },
                      "rejected: B column index 24 out of range for expert 2 (expected [16, 24))"},
        RejectionCase{"BtRowBeforeTheRegion",
                      [] {
                        PlainProof p = expert2();
                        p.bt_proof.row_indices = {15, 20, 21, 22};
                        return p;
                      },
                      "rejected: B column index 15 out of range for expert 2 (expected [16, 24))"},
        RejectionCase{"AsManyBtRowsAsTheExpertHas",
                      [] {
                        PlainProof p = expert2();
                        p.bt_proof.row_indices = {16, 17, 18, 19, 20, 21, 22, 23};
                        return p;
                      },
                      "rejected: B^T row indices length 8 is not less than n_e 8"},
        // Seven rows pass the length rule; rows 16..19 are not opened.
        RejectionCase{"SevenBtRowsPassTheLengthRule",
                      [] {
                        PlainProof p = expert2();
                        p.bt_proof.row_indices = {16, 17, 18, 19, 20, 21, 22};
                        return p;
                      },
                      "rejected: Failed to extract strip"},
        RejectionCase{"InnerIndexExceedsU32",
                      [] {
                        PlainProof p = expert2();
                        p.moe->a_inner_indices[7] = kU32Limit;
                        return p;
                      },
                      "rejected: MoE inner A row index exceeds u32"},
        // Only an empty B^T row list gets past the region check when x * n exceeds 32 bits.
        RejectionCase{"ExpertColumnOffsetExceedsU32",
                      [] {
                        PlainProof p = expert2();
                        p.n = uint64_t(1) << 31;
                        p.bt_proof.merkle_proof.num_leaves = p.n * 4;  // rows of one chunk
                        p.bt_proof.row_indices = {};
                        return p;
                      },
                      "rejected: expert weight column offset exceeds u32"},
        RejectionCase{"MoreThan1024Experts",
                      [] {
                        PlainProof p = expert2();
                        p.moe->e = 1025;
                        p.moe->routing_end_offsets.resize(1025, 32);
                        p.bt_proof.merkle_proof.num_leaves = 1025 * 8;
                        return p;
                      },
                      "rejected: number of experts 1025 exceeds maximum 1024"},
        // The routing strips.
        RejectionCase{"FewerARowsThanInnerIndices",
                      [] {
                        PlainProof p = expert2();
                        p.a_proof.row_indices.pop_back();
                        return p;
                      },
                      "rejected: ensure_eq failed: inner A indices and outer row count must "
                      "match || left = 8, right = 7"},
        // Rows 15 and 16 lie in chunks 0 and 1; chunk 1 is not opened.
        RejectionCase{"RoutingRowNotOpened",
                      [] {
                        PlainProof p = built(wide_moe_case().job, wide_moe_case().tile);
                        MerkleProof& routing = p.moe->routing_proof;
                        routing.leaves.erase(routing.leaves.begin() + 1);
                        routing.leaf_indices.erase(routing.leaf_indices.begin() + 1);
                        return p;
                      },
                      "rejected: routing strip: extract 64 bytes at row_start=1024"},
        // The recomputed routing commitment.
        RejectionCase{"RoutingEntryChangedInItsLeaf",
                      [] {
                        PlainProof p = expert2();
                        p.moe->routing_proof.leaves[0][4 * 15] ^= 1;  // expert 2's second token
                        return p;
                      },
                      "rejected: hash_routing mismatch between Blake evaluation and public "
                      "commitment"},
        // The routing membership check. A one-chunk tree takes no sibling, so the commitment
        // recomputation passes and the proof's own root does not exist.
        RejectionCase{"SurplusRoutingSibling",
                      [] {
                        PlainProof p = expert2();
                        p.moe->routing_proof.siblings.push_back(p.moe->routing_proof.root);
                        return p;
                      },
                      "rejected: routing Merkle proof has no leaves"},
        RejectionCase{"RoutingEntryIsNotTheARow",
                      [] {
                        MoETile tile = four_expert_tile(2);
                        tile.outer = {0, 1, 2, 5, 6, 8, 10, 12};  // entry 17 holds token 4
                        return built(four_expert_job(), tile);
                      },
                      "rejected: ensure_eq failed: routing mismatch: routing[2][3] = 4 but "
                      "outer_indices[3] = 5 || left = 4, right = 5"},
        // The routing rules, in their order.
        RejectionCase{"TopKEqualToE",
                      [] {
                        MoEJob job = four_expert_job();
                        job.top_k = 4;  // the table still fits its one chunk
                        return built(job, four_expert_tile(2));
                      },
                      "rejected: top_k should be < number of experts"},
        RejectionCase{"MTimesTopKOverflowsU32",
                      [] {
                        MoEJob job;
                        job.m = 1 << 24;
                        job.n = 8;
                        job.e = 257;
                        job.top_k = 256;
                        for (uint32_t x = 0; x < 257; ++x) job.end_offsets.push_back(16 * (x + 1));
                        job.routing_entry = [](uint64_t i) { return uint32_t(i); };
                        return sparse(job, consecutive_tile(1, 8, 0, 4));
                      },
                      "rejected: m * top_k overflows u32"},
        RejectionCase{"LastEndOffsetShort",
                      [] { return with_offsets(expert2(), {8, 14, 24, 31}); },
                      "rejected: ensure_eq failed: The last routing offset should be equal to the "
                      "total number of routing entries (m*top_k=32) || left = 31, right = 32"},
        RejectionCase{"LastEndOffsetLong",
                      [] { return with_offsets(empty_last_expert(), {3, 5}); },
                      "rejected: ensure_eq failed: The last routing offset should be equal to the "
                      "total number of routing entries (m*top_k=4) || left = 5, right = 4"},
        RejectionCase{"EndOffsetsDecrease",
                      [] { return with_offsets(empty_last_expert(), {5, 4}); },
                      "rejected: The routing offsets must be monotonically non-decreasing"},
        // The order of the whole list is checked before any difference.
        RejectionCase{"DecreaseAfterAWideSegment",
                      [] { return with_offsets(expert2(), {8, 14, 40, 32}); },
                      "rejected: The routing offsets must be monotonically non-decreasing"},
        RejectionCase{"SegmentWiderThanM",
                      [] { return with_offsets(expert2(), {8, 14, 15, 32}); },
                      "rejected: One expert holds at most all m tokens."},
        RejectionCase{"FirstEndOffsetAboveM",
                      [] {
                        return with_offsets(built(four_expert_job(), four_expert_tile(3)),
                                            {17, 20, 24, 32});
                      },
                      "rejected: The first routing offset should be <= m since expert 0 can hold "
                      "at most m tokens"},
        RejectionCase{"ColumnsAcrossExpertsExceed24Bits",
                      [] {
                        MoEJob job = moe_job(16, (1 << 23) + 1, 1,
                                             {{0, 2, 4, 6, 8, 10, 12, 14}, {1, 3, 5, 7, 9, 11, 13, 15}});
                        return sparse(job, consecutive_tile(1, 8, 0, 4));
                      },
                      "rejected: Total number of columns across all experts must fit in 24 bits"},
        // Inner positions 8..15 of expert 2 reach routing indices 22..29; 24 is expert 3's.
        RejectionCase{"RoutingIndexInTheNextExpertsRegion",
                      [] {
                        MoETile tile = four_expert_tile(2);
                        tile.inner = {8, 9, 10, 11, 12, 13, 14, 15};
                        return built(four_expert_job(), tile);
                      },
                      "rejected: routing index 24 (expert offset 14 + inner 10) falls in the next "
                      "expert's region (next expert offset 24)"},
        // Expert 3 is the last: index 32 is past its end and past the real entries; the padding
        // rule comes first. The zero padding names token 0 eight times.
        RejectionCase{"RoutingIndexInThePadding",
                      [] {
                        MoETile tile = consecutive_tile(3, 8, 0, 4);
                        tile.inner = {8, 9, 10, 11, 12, 13, 14, 15};
                        return built(four_expert_job(), tile);
                      },
                      "rejected: routing index 32 (expert offset 24 + inner 8) falls in the "
                      "padding region (real routing entries 32)"},
        RejectionCase{"RoutingIndexInCommittedNonZeroPadding",
                      [] {
                        MoEJob job = moe_job(16, 8, 2,
                                             {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13},
                                              {0, 1, 2, 4, 6, 8, 10, 12, 14, 15},
                                              {3, 5, 7, 9, 11, 13, 14, 15}},
                                             {1, 2, 3, 4, 5, 6, 7, 8});
                        MoETile tile = consecutive_tile(3, 8, 0, 4);
                        tile.inner = {8, 9, 10, 11, 12, 13, 14, 15};
                        return built(job, tile);
                      },
                      "rejected: routing index 32 (expert offset 24 + inner 8) falls in the "
                      "padding region (real routing entries 32)"},
        // Routing entries out of order reach the commitment walk as A rows before this rule.
        RejectionCase{"ARowsOutOfOrder",
                      [] {
                        return built(reordered_expert2({1, 0, 2, 4, 6, 8, 10, 12, 14, 15}),
                                     four_expert_tile(2));
                      },
                      "rejected: outer_indices must be sorted with no duplicates"},
        RejectionCase{"ARowRepeated",
                      [] {
                        return built(reordered_expert2({0, 2, 2, 4, 6, 8, 10, 12, 14, 15}),
                                     four_expert_tile(2));
                      },
                      "rejected: outer_indices must be sorted with no duplicates"},
        // The tile program is derived before the routing rules run: a routing table without
        // entries, or a segment starting past the table, leaves the commitment walk without a
        // root to recompute.
        RejectionCase{"TopKZero",
                      [] {
                        PlainProof p = expert2();
                        p.moe->top_k = 0;
                        p.moe->routing_proof.num_leaves = 0;
                        return p;
                      },
                      "panic: Blake program walk reached a range that is not a chunk",
                      VERIFY_ERROR},
        RejectionCase{"SegmentStartsPastTheTable",
                      [] { return with_offsets(expert2(), {8, 1000, 1024, 1032}); },
                      "panic: Blake program root is a chaining-value request", VERIFY_ERROR}),
    [](const auto& info) { return info.param.name; });

// A leaf numbered beyond the routing stream's three chunks is never read, so the commitment
// recomputation passes; the proof's own root folds it in with the sibling of chunk 2.
TEST(MoERejection, RoutingLeafBeyondTheStreamChangesTheProofsRoot) {
  const MoECase c = wide_moe_case();
  const BuiltMoEProof b = build_moe_proof(c.job, c.tile, sample_header());
  PlainProof p = b.proof;
  MerkleProof& routing = p.moe->routing_proof;
  ASSERT_EQ(routing.num_leaves, 3u);
  ASSERT_EQ(routing.leaf_indices, (std::vector<uint64_t>{0, 1}));
  routing.leaves.push_back(Chunk{});
  routing.leaf_indices.push_back(3);
  const std::optional<b3::Bytes32> computed = proof_root(routing, b.job_key);
  ASSERT_TRUE(computed.has_value());
  ASSERT_NE(*computed, routing.root);
  const std::string message =
      "rejected: ensure_eq failed: routing Merkle membership proof failed: computed root does not "
      "match hash_routing || left = " +
      bytes_list(*computed) + ", right = " + bytes_list(routing.root);
  EXPECT_EQ(call_export(encode_proof(p), 2, kEasyBits),
            (Answer{VERIFY_REJECTED, delivered(message)}));
}

}  // namespace
}  // namespace tvx::test
