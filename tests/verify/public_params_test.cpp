// Assembly of the public parameters from a structurally sound proof.
#include "verify/public_params.h"

#include <gtest/gtest.h>

#include "core/fault.h"
#include "exported_verifier.h"
#include "sample_proofs.h"

namespace {

using tvx::PeriodicPattern;
using tvx::PlainProof;
using tvx::PublicProofParams;

TEST(PublicParams, AssemblyWithoutMoE) {
  PlainProof proof = tvx::test::sample_proof();
  // Replaces the sample's indices so that they match the lists parsed below: four rows in steps of
  // 1, and eight columns in steps of 2 that span 16.
  proof.a_proof.row_indices = {4, 5, 6, 7};
  proof.bt_proof.row_indices = {0, 2, 4, 6, 8, 10, 12, 14};
  const std::vector<uint32_t> rows = {4, 5, 6, 7};
  const std::vector<uint32_t> cols = {0, 2, 4, 6, 8, 10, 12, 14};
  auto patterns = tvx::tile_patterns(rows, cols);
  ASSERT_TRUE(patterns) << patterns.error().message();
  const BlockHeaderParams header = tvx::test::sample_header();

  // The empty argument stands for no expert data, and the final flag comes back as cert_v3.
  const PublicProofParams p = tvx::assemble_public_params(proof, header, *patterns, {}, true);

  EXPECT_EQ(p.mining_config.rows_pattern, (PeriodicPattern{1, 4, 4, 1, 4, 1}));
  EXPECT_EQ(p.mining_config.cols_pattern, (PeriodicPattern{2, 8, 16, 1, 16, 1}));
  EXPECT_EQ(p.t_rows, 4u);  // the smallest row index; the pattern starts at 0
  EXPECT_EQ(p.t_cols, 0u);
  EXPECT_EQ(p.mining_config.k, 1024u);
  EXPECT_EQ(p.mining_config.noise_rank, 32u);
  EXPECT_FALSE(p.mining_config.moe);
  EXPECT_FALSE(p.moe);
  EXPECT_EQ(p.hash_a, proof.a_proof.merkle_proof.root);
  EXPECT_EQ(p.hash_b, proof.bt_proof.merkle_proof.root);
  // Assembly is expected to leave jackpot_hash at 32 bytes of 0xFF, the largest value it can hold.
  tvx::b3::Bytes32 all_ones;
  all_ones.fill(0xFF);
  EXPECT_EQ(p.jackpot_hash, all_ones);
  EXPECT_TRUE(p.header == header);
  EXPECT_EQ(p.m, 8u);
  EXPECT_EQ(p.n, 8u);
  EXPECT_TRUE(p.cert_v3);
}

TEST(PublicParams, AssemblyWithMoECarriesTheExpertShapeAndRoutingRoot) {
  const PlainProof proof = tvx::test::sample_moe_proof();
  const std::vector<uint32_t> inner = {0, 1, 2, 3};
  const std::vector<uint32_t> local_cols = {0, 1, 2, 3, 4, 5, 6, 7};
  auto patterns = tvx::tile_patterns(inner, local_cols);
  ASSERT_TRUE(patterns);
  // hash_routing is not set here: assembly has to take it from the root of the proof's routing
  // proof, while the indices and the expert number pass through from this argument.
  tvx::PublicMoEParams moe;
  moe.routing_end_offsets = {8, 16};
  moe.outer_indices = {0, 1, 2, 3};
  moe.expert_idx = 1;

  const PublicProofParams p =
      tvx::assemble_public_params(proof, tvx::test::sample_header(), *patterns, moe, false);

  ASSERT_TRUE(p.mining_config.moe);
  EXPECT_EQ(*p.mining_config.moe, (tvx::MoEConfig{2, 2}));
  ASSERT_TRUE(p.moe);
  EXPECT_EQ(p.moe->hash_routing, proof.moe->routing_proof.root);
  EXPECT_EQ(p.moe->outer_indices, moe.outer_indices);
  EXPECT_EQ(p.moe->expert_idx, 1u);
  EXPECT_FALSE(p.cert_v3);
}

TEST(PublicParams, RowsPatternComesFirst) {
  // The gaps are 1 and then 2, so no regular step fits. The column list is empty as well, but the
  // error expected is the one for the rows.
  const std::vector<uint32_t> bad = {0, 1, 3};
  const std::vector<uint32_t> empty = {};
  auto patterns = tvx::tile_patterns(bad, empty);
  ASSERT_FALSE(patterns);
  EXPECT_EQ(patterns.error().message(), "pattern parsing error");
}

TEST(PublicParams, DotProductLength) {
  tvx::MiningConfig config;
  config.k = 2112;
  config.noise_rank = 128;
  // The length is k rounded down to a multiple of noise_rank: 2112 = 16 * 128 + 64 gives 2048,
  // whereas 2112 = 66 * 32 stays whole.
  EXPECT_EQ(tvx::dot_product_length(config), 2048u);
  config.noise_rank = 32;
  EXPECT_EQ(tvx::dot_product_length(config), 2112u);
  config.noise_rank = 0;
  // Caught by hand instead of with EXPECT_THROW so that the fault's text can be compared;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    tvx::dot_product_length(config);
    ADD_FAILURE() << "rank 0 did not fault";
  } catch (const tvx::InternalFault& f) {
    EXPECT_STREQ(f.what(), "attempt to calculate the remainder with a divisor of zero");
  }
}

}  // namespace
