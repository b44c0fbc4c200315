// The routing checks called directly: the strips a segment start reaches, and the guards that a
// proof cannot reach through the pipeline, whose earlier steps already refuse what they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/membership_proof.h"
#include "core/pattern.h"
#include "exported_verifier.h"
#include "moe_proof_builder.h"
#include "moe_sample_jobs.h"
#include "verify/routing_membership.h"
#include "verify/routing_rules.h"
#include "verify/routing_strips.h"

namespace tvx::test {
namespace {

PeriodicPattern pattern(std::vector<uint32_t> indices) {
  return pattern_from_indices(indices).value().pattern;
}

// The four-expert job's parameters for its tile on expert 2, which pass every routing rule.
PublicProofParams expert2_params() {
  PublicProofParams p;
  p.mining_config.rows_pattern = pattern({0, 1, 2, 3, 4, 5, 6, 7});
  p.mining_config.cols_pattern = pattern({0, 1, 2, 3});
  p.mining_config.k = 1024;
  p.mining_config.noise_rank = 32;
  p.mining_config.moe = MoEConfig{4, 2};
  p.moe = PublicMoEParams{{8, 14, 24, 32}, {0, 1, 2, 4, 6, 8, 10, 12}, {}, 2};
  p.m = 16;
  p.n = 8;
  p.t_cols = 4;
  return p;
}

TEST(RoutingStrips, SegmentStartAt14ReachesRowsZeroAndOne) {
  const MoEJob job = four_expert_job();
  PlainProof proof = build_moe_proof(job, four_expert_tile(2), sample_header()).proof;
  proof.a_proof.row_indices = {0, 1, 2};
  PublicProofParams params = expert2_params();
  params.mining_config.rows_pattern = pattern({0, 1, 2});  // routing indices 14, 15, 16
  auto strips = routing_strips(proof, params);
  ASSERT_TRUE(strips.has_value()) << strips.error().message();
  ASSERT_EQ(strips->size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t i = 0; i < 64; ++i) {
      const uint32_t entry = job.routing_entry(16 * row + i / 4);
      EXPECT_EQ((*strips)[row][i], uint8_t(entry >> (8 * (i % 4)))) << row << ", " << i;
    }
  }
}

struct RuleCase {
  std::string name;
  std::function<void(PublicProofParams&)> change;
  std::string message;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class UnreachableRoutingRule : public testing::TestWithParam<RuleCase> {};

TEST(RoutingRules, StartingPointPassesEveryRule) {
  EXPECT_TRUE(check_routing_rules(expert2_params()).has_value());
  PublicProofParams without = expert2_params();
  without.moe.reset();
  without.mining_config.moe.reset();
  EXPECT_TRUE(check_routing_rules(without).has_value());
}

TEST_P(UnreachableRoutingRule, FailsWithItsMessage) {
  PublicProofParams p = expert2_params();
  GetParam().change(p);
  const Status status = check_routing_rules(p);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), GetParam().message);
}

// The expert conversion refuses e = 0, more than 1024 experts, an end-offset count other than e
// and an expert index at or above e; the routing strips refuse an outer count other than the
// inner one; A rows are below m from the start; top_k = 0 leaves the routing walk no table.
INSTANTIATE_TEST_SUITE_P(
    Direct, UnreachableRoutingRule,
    testing::Values(
        RuleCase{"OnlyTheConfigurationHasMoE", [](auto& p) { p.moe.reset(); },
                 "ensure_eq failed: mining_config.moe and public params moe must both be present "
                 "or both absent || left = true, right = false"},
        RuleCase{"OnlyTheParametersHaveMoE", [](auto& p) { p.mining_config.moe.reset(); },
                 "ensure_eq failed: mining_config.moe and public params moe must both be present "
                 "or both absent || left = false, right = true"},
        RuleCase{"NoExperts", [](auto& p) { p.mining_config.moe->e = 0; },
                 "number of experts e must be > 0 in the MoE setting"},
        RuleCase{"TopKZero", [](auto& p) { p.mining_config.moe->top_k = 0; },
                 "top_k must be > 0 in the MoE setting"},
        RuleCase{"MoreThan1024Experts", [](auto& p) { p.mining_config.moe->e = 1025; },
                 "number of experts 1025 exceeds maximum 1024"},
        RuleCase{"EndOffsetCountIsNotE", [](auto& p) { p.moe->routing_end_offsets.push_back(32); },
                 "weight and routing offsets should have the same length, equal to the number of "
                 "experts"},
        RuleCase{"ExpertIndexEqualToE", [](auto& p) { p.moe->expert_idx = 4; },
                 "expert_idx should be < number of experts"},
        RuleCase{"OuterCountIsNotInnerCount", [](auto& p) { p.moe->outer_indices.pop_back(); },
                 "outer_indices length must match a_inner_indices length"},
        RuleCase{"OuterIndexEqualToM", [](auto& p) { p.moe->outer_indices.back() = 16; },
                 "outer indices must be <= m"}),
    [](const auto& info) { return info.param.name; });

TEST(RoutingStripCount, MismatchNamesBothCounts) {
  EXPECT_TRUE(check_routing_strip_count(2, 2).has_value());
  const Status status = check_routing_strip_count(3, 2);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "ensure_eq failed: MoE s_routing strips must match num_routing_strips || left = 3, "
            "right = 2");
}

// The routing strips cover every entry the membership check reads, so only a direct call can
// ask for an entry that no leaf holds.
TEST(RoutingMembership, EntryOutsideTheOpenedChunks) {
  const MoECase c = wide_moe_case();
  BuiltMoEProof b = build_moe_proof(c.job, c.tile, sample_header());
  ASSERT_TRUE(check_routing_membership(b.proof, b.job_key).has_value());
  b.proof.moe->a_inner_indices[0] = 300;  // entry 550, in the unopened chunk 2
  const Status status = check_routing_membership(b.proof, b.job_key);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().chain(),
            (std::vector<std::string>{"failed to extract routing entry at inner_idx=300 "
                                      "(byte_offset=2200)",
                                      "Not all required bytes covered by leaves"}));
}

// The export's buffer cuts this message short; the whole of it names both roots.
TEST(RoutingMembership, RootMismatchNamesBothRoots) {
  const MoECase c = wide_moe_case();
  BuiltMoEProof b = build_moe_proof(c.job, c.tile, sample_header());
  MerkleProof& routing = b.proof.moe->routing_proof;
  const b3::Bytes32 genuine = routing.root;
  routing.leaves.push_back(Chunk{});
  routing.leaf_indices.push_back(3);
  const b3::Bytes32 computed = proof_root(routing, b.job_key).value();
  const Status status = check_routing_membership(b.proof, b.job_key);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "ensure_eq failed: routing Merkle membership proof failed: computed root does not "
            "match hash_routing || left = " +
                bytes_list(computed) + ", right = " + bytes_list(genuine));
}

}  // namespace
}  // namespace tvx::test
