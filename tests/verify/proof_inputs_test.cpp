// Strips, blocks and chaining values cut out of a proof's opened chunks.
#include "verify/proof_inputs.h"

#include <gtest/gtest.h>

#include <random>

#include "core/chunk_tree.h"
#include "core/sibling_order.h"

namespace tvx {
namespace {

b3::Bytes32 test_key() {
  b3::Bytes32 key;
  for (std::size_t i = 0; i < 32; ++i) key[i] = uint8_t(5 * i + 1);
  return key;
}

// A proof over A = m rows of k random bytes that opens `chunks`; B^T is one opened chunk.
struct Fixture {
  uint64_t m, k;
  std::vector<uint8_t> a;
  PlainProof proof;

  Fixture(uint64_t m_, uint64_t k_, std::vector<uint64_t> chunks) : m(m_), k(k_), a(m_ * k_) {
    std::mt19937 rng(uint32_t(m * 31 + k));
    for (auto& b : a) b = uint8_t(rng());
    const TreeKey key = TreeKey::keyed(test_key());
    proof.m = m;
    proof.n = 1;
    proof.k = k;
    proof.a_proof.merkle_proof = *open_chunks(build_chunk_tree(key, a), a, chunks);
    std::vector<uint8_t> bt(k, 7);
    const std::vector<uint64_t> first = {0};
    proof.bt_proof.merkle_proof = *open_chunks(build_chunk_tree(key, bt), bt, first);
  }

  std::vector<uint8_t> padded() const {
    auto p = a;
    p.resize(leaf_count(a.size()) * 1024);
    return p;
  }
};

TEST(ProofInputs, StripsAreAssembledAcrossChunks) {
  Fixture f(4, 1536, {1, 2, 3});  // rows 1..3 start at 1536, 3072, 4608
  f.proof.a_proof.row_indices = {1, 2};
  auto strips = extract_strips(f.proof.a_proof, f.k, 1024);
  ASSERT_TRUE(strips.has_value()) << strips.error().message();
  ASSERT_EQ(strips->size(), 2u);
  EXPECT_TRUE(std::equal((*strips)[0].begin(), (*strips)[0].end(), f.a.begin() + 1536));
  EXPECT_TRUE(std::equal((*strips)[1].begin(), (*strips)[1].end(), f.a.begin() + 3072));

  f.proof.a_proof.row_indices = {0};  // row 0 lives in chunks 0 and 1; chunk 0 is not opened
  auto missing = extract_strips(f.proof.a_proof, f.k, 1024);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to extract strip");
  EXPECT_EQ(missing.error().chain().back(), "Not all required bytes covered by leaves");
}

TEST(ProofInputs, ChainingValuesFromSiblingsOrFromOpenedChunks) {
  Fixture f(8, 1024, {1, 2, 3});  // siblings: [0, 1024) and [4096, 8192)
  const auto p = f.padded();
  const TreeKey key = TreeKey::keyed(test_key());
  const std::vector<CvRequest> requests = {
      {0, 1024, ProofSource::A},      // a sibling
      {0, 1024, ProofSource::A},      // the same again
      {2048, 4096, ProofSource::A},   // not a sibling, but its chunks are opened
      {4096, 8192, ProofSource::A},   // a sibling
  };
  auto values = resolve_cv_requests(f.proof, requests, test_key());
  ASSERT_TRUE(values.has_value()) << values.error().message();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ((*values)[i], range_cv(key, p, requests[i].start, requests[i].end)) << i;
  }

  const std::vector<CvRequest> uncovered = {{4096, 6144, ProofSource::A}};  // inside a sibling
  auto failed = resolve_cv_requests(f.proof, uncovered, test_key());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Failed to compute CV");
  EXPECT_EQ(failed.error().chain().back(), "Not all required bytes covered by leaves");
}

TEST(ProofInputs, RoutingSourceNeedsExpertData) {
  Fixture f(1, 1024, {0});
  const std::vector<CvRequest> cv = {{0, 1024, ProofSource::Routing}};
  const std::vector<BlockRequest> block = {{0, ProofSource::Routing}};
  const char* text = "ProofSource::Routing requested on a non-MoE PlainProof";
  auto values = resolve_cv_requests(f.proof, cv, test_key());
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error().message(), text);
  auto blocks = load_blocks(f.proof, block);
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(blocks.error().message(), text);
}

TEST(ProofInputs, BlocksComeFromTheirSource) {
  Fixture f(2, 1024, {1});
  const std::vector<BlockRequest> requests = {{1024 + 128, ProofSource::A}, {64, ProofSource::B}};
  auto blocks = load_blocks(f.proof, requests);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
  EXPECT_TRUE(std::equal((*blocks)[0].begin(), (*blocks)[0].end(), f.a.begin() + 1024 + 128));
  EXPECT_EQ((*blocks)[1][0], 7);
  const std::vector<BlockRequest> unopened = {{0, ProofSource::A}};
  auto missing = load_blocks(f.proof, unopened);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Not all required bytes covered by leaves");
}

}  // namespace
}  // namespace tvx
