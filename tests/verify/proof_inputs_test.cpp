// Strips, blocks and chaining values cut out of a proof's opened chunks.
#include "verify/proof_inputs.h"

#include <gtest/gtest.h>

#include <random>

#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/membership_proof.h"
#include "core/sibling_order.h"

namespace tvx {
namespace {

// The bytes run 1, 6, 11 up to 156, all different, so a key used with its bytes out of order would
// give other hashes.
b3::Bytes32 test_key() {
  b3::Bytes32 key;
  for (std::size_t i = 0; i < 32; ++i) key[i] = uint8_t(5 * i + 1);
  return key;
}

// A proof over A = m rows of k random bytes that opens `chunks`; B^T is one opened chunk.
struct Fixture {
  // `a` keeps the whole matrix, including chunks the proof does not open, as the reference the
  // tests compare results with.
  uint64_t m, k;
  std::vector<uint8_t> a;
  PlainProof proof;

  Fixture(uint64_t m_, uint64_t k_, std::vector<uint64_t> chunks) : m(m_), k(k_), a(m_ * k_) {
    // Seeding from the dimensions makes each fixture's bytes the same on every run.
    std::mt19937 rng(uint32_t(m * 31 + k));
    for (auto& b : a) b = uint8_t(rng());
    const TreeKey key = TreeKey::keyed(test_key());
    proof.m = m;
    proof.n = 1;
    proof.k = k;
    // The result is dereferenced without a check, so `chunks` must name chunks that exist in `a`.
    // The key is test_key(), which tests must also pass when they resolve chaining values.
    proof.a_proof.merkle_proof = *open_chunks(build_chunk_tree(key, a), a, chunks);
    // One row of k sevens. With k = 1536 it spans two chunks, and only the first of them is
    // opened.
    std::vector<uint8_t> bt(k, 7);
    const std::vector<uint64_t> first = {0};
    proof.bt_proof.merkle_proof = *open_chunks(build_chunk_tree(key, bt), bt, first);
  }

  std::vector<uint8_t> padded() const {
    // Zero-fills the last chunk up to its full 1024 bytes, as range_cv is given whole chunks to
    // hash.
    auto p = a;
    p.resize(leaf_count(a.size()) * 1024);
    return p;
  }
};

TEST(ProofInputs, StripsAreAssembledAcrossChunks) {
  Fixture f(4, 1536, {1, 2, 3});  // rows 1..3 start at 1536, 3072, 4608
  f.proof.a_proof.row_indices = {1, 2};
  // Row length and strip length are separate arguments: row 1's strip covers bytes 1536 to 2559
  // and crosses from chunk 1 into chunk 2, while row 2's lies wholly in chunk 3.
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

// Leaves stored in the given chunk order, chunk c filled with bytes 16c, 16c + 1, ...
MatrixMerkleProof leaves_in_order(const std::vector<uint64_t>& chunks) {
  MatrixMerkleProof m;
  for (uint64_t c : chunks) {
    Chunk chunk;
    // At any one offset neighbouring chunks differ by 16, so a strip joined from the wrong chunks,
    // or in the wrong order, does not match.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(16 * c + i);
    m.merkle_proof.leaves.push_back(chunk);
    m.merkle_proof.leaf_indices.push_back(c);
  }
  return m;
}

struct StripCase {
  const char* name;
  std::vector<uint64_t> chunks;  // chunk number of each stored leaf
  std::vector<uint64_t> rows;    // rows of 1536 bytes, strips of 1280
  std::vector<bool> views;       // which strips borrow the leaves
};

class StripViews : public testing::TestWithParam<StripCase> {};

TEST_P(StripViews, ViewsHoldWhatTheCopiesHold) {
  const StripCase& c = GetParam();
  // Strips that are views point into this object's leaves, so it has to outlive `strips`.
  MatrixMerkleProof matrix = leaves_in_order(c.chunks);
  matrix.row_indices = c.rows;
  const auto strips = extract_strips(matrix, 1536, 1280);
  ASSERT_TRUE(strips.has_value()) << strips.error().message();
  ASSERT_EQ(strips->size(), c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    // extract puts the bytes together on its own, whatever the storage order, and so serves as the
    // reference for views and copies alike.
    const auto copy = extract(matrix.merkle_proof, c.rows[i] * 1536, 1280);
    ASSERT_TRUE(copy.has_value()) << i;
    EXPECT_EQ(std::vector((*strips)[i].begin(), (*strips)[i].end()), *copy) << i;
    EXPECT_EQ((*strips)[i].is_view(), c.views[i]) << i;
  }
}

// A strip is a view where its chunks lie next to each other in storage in rising order.
// OneRowInOrder stores 3, 4 side by side, so only row 2 is borrowed; in GapInStorage chunk 9 parts
// chunks 1 and 2, so row 1 is copied. A repeat outside the strip's own chunks changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Strips, StripViews,
    testing::Values(
        // Row 0 is chunks 0-1, row 1 chunks 1-2 (from 512), row 2 chunks 3-4.
        StripCase{"Ascending", {0, 1, 2, 3, 4}, {0, 1, 2}, {true, true, true}},
        StripCase{"Descending", {4, 3, 2, 1, 0}, {0, 1, 2}, {false, false, false}},
        StripCase{"Interleaved", {0, 3, 1, 4, 2}, {2, 0, 1}, {false, false, false}},
        StripCase{"OneRowInOrder", {3, 4, 1, 0, 2}, {0, 2, 1}, {false, true, false}},
        StripCase{"GapInStorage", {0, 1, 9, 2, 3, 4}, {1, 2}, {false, true}},
        StripCase{"RepeatPastTheRow", {0, 1, 2, 2}, {0}, {true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProofInputs, ARepeatedChunkIsNotCovered) {
  // Chunk 1 opened twice covers row 0's bytes there twice: no view, and the copy fails.
  MatrixMerkleProof matrix = leaves_in_order({0, 1, 1, 2});
  matrix.row_indices = {0};
  // Chunk 0 gives 1024 bytes of the strip and each chunk 1 gives 256, 1536 in all against the 1280
  // wanted. The adjacent first pair is not enough to make it a view.
  const auto strips = extract_strips(matrix, 1536, 1280);
  ASSERT_FALSE(strips.has_value());
  EXPECT_EQ(strips.error().message(), "Failed to extract strip");
  EXPECT_EQ(strips.error().chain().back(), "Not all required bytes covered by leaves");
}

TEST(ProofInputs, AStripAtTheEndOfTheByteRangeFaults) {
  // Chunk 2^54 - 2 is opened; the strip reaches into chunk 2^54 - 1, whose end is 2^64.
  const uint64_t chunk = (uint64_t(1) << 54) - 2;
  MatrixMerkleProof matrix = leaves_in_order({chunk});
  matrix.row_indices = {chunk};
  // The strip starts at 2^64 - 2048 and ends at 2^64 - 512, which still fits in 64 bits; the end
  // of its last chunk does not. That is raised as a fault, not returned as an error like a missing
  // chunk.
  EXPECT_THROW((void)extract_strips(matrix, 1024, 1536), InternalFault);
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
  // Answers come back in request order, one for each request, repeated ones included.
  auto values = resolve_cv_requests(f.proof, requests, test_key());
  ASSERT_TRUE(values.has_value()) << values.error().message();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // range_cv hashes the complete data, so it checks values copied from siblings and values
    // computed from opened chunks by the same measure.
    EXPECT_EQ((*values)[i], range_cv(key, p, requests[i].start, requests[i].end)) << i;
  }

  // The sibling is one value for all four chunks from 4096 to 8192; the value of its first half
  // cannot be derived from it.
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
  // Expected as the outermost message from both calls, so the refusal is not wrapped in "Failed to
  // compute CV".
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
  // Offsets count from the start of each source: 1152 is byte 128 of A's chunk 1, the opened one,
  // and 64 falls among the sevens of B^T.
  const std::vector<BlockRequest> requests = {{1024 + 128, ProofSource::A}, {64, ProofSource::B}};
  auto blocks = load_blocks(f.proof, requests);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
  EXPECT_TRUE(std::equal((*blocks)[0].begin(), (*blocks)[0].end(), f.a.begin() + 1024 + 128));
  EXPECT_EQ((*blocks)[1][0], 7);
  const std::vector<BlockRequest> unopened = {{0, ProofSource::A}};
  auto missing = load_blocks(f.proof, unopened);
  ASSERT_FALSE(missing.has_value());
  // load_blocks gives the coverage error itself as the outermost message, where strips and
  // chaining values put their own text around it.
  EXPECT_EQ(missing.error().message(), "Not all required bytes covered by leaves");
}

TEST(ProofInputs, BlocksAcrossChunks) {
  Fixture f(3, 1024, {0, 1});
  // The first block starts 24 bytes before the end of chunk 0 and continues in chunk 1; the second
  // has only eight bytes left in chunk 1.
  const std::vector<BlockRequest> across = {{1000, ProofSource::A}, {2040, ProofSource::A}};
  auto blocks = load_blocks(f.proof, std::span(across).first(1));
  ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
  EXPECT_TRUE(std::equal((*blocks)[0].begin(), (*blocks)[0].end(), f.a.begin() + 1000));
  // The second reaches into chunk 2, which is not opened.
  auto missing = load_blocks(f.proof, across);
  // The first request could be served, yet one uncovered block fails the whole call.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Not all required bytes covered by leaves");
}

}  // namespace
}  // namespace tvx
