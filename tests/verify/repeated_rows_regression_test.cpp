// A row listed again is cut out once. With experts the A rows are the routing entries, which may
// repeat; a proof naming one 64 KiB row 2^20 times used to have 64 GiB of copies cut out of its
// 32 MiB before the routing rules could refuse the repetition. The later positions now hold
// empty strips, read by nothing, and the answers stay those of the rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "exported_verifier.h"
#include "moe_proof_builder.h"
#include "proof_writer.h"
#include "verify/proof_inputs.h"

namespace tvx::test {
namespace {

MatrixMerkleProof opened_rows(std::vector<uint64_t> rows) {
  MatrixMerkleProof m;
  for (uint64_t c = 0; c < 4; ++c) {
    Chunk chunk;
    chunk.fill(uint8_t(c + 1));
    m.merkle_proof.leaves.push_back(chunk);
    m.merkle_proof.leaf_indices.push_back(c);
  }
  m.row_indices = std::move(rows);
  return m;
}

TEST(RepeatedRowsRegression, EachRowIsCutOutOnce) {
  // Rows of 1024 bytes: row r is chunk r.
  const MatrixMerkleProof matrix = opened_rows({3, 3, 1, 3, 1});
  const auto strips = extract_strips(matrix, 1024, 1024);
  ASSERT_TRUE(strips.has_value());
  ASSERT_EQ(strips->size(), 5u);
  EXPECT_EQ(std::vector((*strips)[0].begin(), (*strips)[0].end()), std::vector<uint8_t>(1024, 4));
  EXPECT_EQ(std::vector((*strips)[2].begin(), (*strips)[2].end()), std::vector<uint8_t>(1024, 2));
  for (std::size_t i : {1, 3, 4}) EXPECT_TRUE((*strips)[i].empty()) << i;
}

TEST(RepeatedRowsRegression, AMissingRowFailsAtItsFirstPosition) {
  const MatrixMerkleProof matrix = opened_rows({2, 7, 7});
  const auto strips = extract_strips(matrix, 1024, 1024);
  ASSERT_FALSE(strips.has_value());
  EXPECT_EQ(strips.error().message(), "Failed to extract strip");
}

TEST(RepeatedRowsRegression, ExpertRowsNamedThousandsOfTimesMeetTheRules) {
  // Every routing entry of expert 0 is token 7: 4096 inner positions (runs of 256 with gaps)
  // all open row 7, and the commitments hold. The tile is far too tall for the rules.
  MoEJob job;
  job.m = 8192;
  job.n = 8;
  job.e = 2;
  job.top_k = 1;
  job.end_offsets = {8192, 8192};
  job.routing_entry = [](uint64_t) { return 7u; };
  job.sparse = true;
  MoETile tile;
  tile.expert_idx = 0;
  for (uint32_t i1 = 0; i1 < 16; ++i1)
    for (uint32_t i0 = 0; i0 < 256; ++i0) tile.inner.push_back(i0 + 512 * i1);
  tile.local_cols = {0, 1, 2, 3};
  const PlainProof proof = build_moe_proof(job, tile, sample_header()).proof;
  ASSERT_EQ(proof.a_proof.row_indices, std::vector<uint64_t>(4096, 7));
  EXPECT_EQ(call_export(encode_proof(proof), 2, 0x207fffff),
            (Answer{VERIFY_REJECTED, "rejected: Inner hash size must be <= 256 || h=4096 w=4"}));
}

}  // namespace
}  // namespace tvx::test
