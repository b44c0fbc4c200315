// A tile whose strips need more bytes than the proof's leaves hold gets no Blake program walk:
// strip extraction ends the pipeline before anything reads it. A proof of k = 2^32 - 1 used to
// have every chunk of its 4 GiB rows walked (2^46 compressions for 2^20 rows) until memory ran
// out. The answers are those the full walk gave wherever it could finish: the faults that come
// before extraction stay, and a leaf opened twice still counts as much as extraction counts it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "exported_verifier.h"
#include "proof_writer.h"
#include "verify/entry.h"

namespace {

using tvx::PlainProof;
using tvx::test::Answer;

constexpr uint64_t kMaxK = 0xFFFFFFFF;

uint64_t chunks_of(uint64_t bytes) { return (bytes + 1023) / 1024; }

// A rows 0..h-1 and B^T rows first..first+7, rows of k bytes, the first `leaves` chunks of A
// opened (zero bytes), nothing of B^T.
PlainProof tile(uint64_t k, uint64_t noise_rank, uint64_t h, uint64_t n, uint64_t bt_first,
                uint64_t leaves) {
  PlainProof p;
  p.m = h;
  p.n = n;
  p.k = k;
  p.noise_rank = noise_rank;
  p.a_proof.merkle_proof.num_leaves = chunks_of(h * k);
  p.bt_proof.merkle_proof.num_leaves = chunks_of(n * k);
  for (uint64_t i = 0; i < h; ++i) p.a_proof.row_indices.push_back(i);
  for (uint64_t i = 0; i < 8; ++i) p.bt_proof.row_indices.push_back(bt_first + i);
  for (uint64_t c = 0; c < leaves; ++c) {
    p.a_proof.merkle_proof.leaves.push_back({});
    p.a_proof.merkle_proof.leaf_indices.push_back(c);
  }
  return p;
}

struct Case {
  const char* name;
  std::function<PlainProof()> proof;
  Answer answer;  // the message up to its first bracketed value
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StripCapacity : public testing::TestWithParam<Case> {};

TEST_P(StripCapacity, AnswerIsUnchanged) {
  Answer got = tvx::test::call_export(tvx::test::encode_proof(GetParam().proof()), 2);
  if (const std::size_t list = got.message.find('['); list != std::string::npos) {
    got.message.resize(list + 1);
  }
  EXPECT_EQ(got, GetParam().answer);
}

const Answer kNoStrip{VERIFY_REJECTED, "rejected: Failed to extract strip"};

INSTANTIATE_TEST_SUITE_P(
    Regression, StripCapacity,
    testing::Values(
        Case{"FourGiBRowsWithoutLeaves", [] { return tile(kMaxK, 1, 256, 8, 0, 0); }, kNoStrip},
        // The B^T walk still runs and finds nothing of the stream to recompute.
        Case{"BtRowsBeyondTheStream", [] { return tile(kMaxK, 1, 256, 8, uint64_t(1) << 31, 0); },
             {VERIFY_ERROR, "panic: Blake program root is a chaining-value request"}},
        Case{"NoBtStream", [] { return tile(kMaxK, 1, 256, 0, 0, 0); },
             {VERIFY_ERROR, "panic: Blake program walk reached a range that is not a chunk"}},
        // Extraction faults on a chunk number whose bytes lie past 2^64.
        Case{"LeafPast2To64",
             [] {
               PlainProof p = tile(kMaxK, 1, 256, 8, 0, 1);
               p.a_proof.merkle_proof.leaf_indices = {uint64_t(1) << 60};
               return p;
             },
             {VERIFY_ERROR, "panic: attempt to multiply with overflow"}},
        // Rows of two chunks: seven of the eight chunks are there.
        Case{"OneLeafShort", [] { return tile(2048, 32, 4, 8, 0, 7); }, kNoStrip},
        // Chunk 0 twice covers row 0's 2048 bytes as far as extraction counts (chunk 1's bytes
        // stay zero), so the program is walked and evaluated.
        Case{"LeafOpenedTwice",
             [] {
               PlainProof p = tile(2048, 32, 1, 8, 0, 2);
               p.a_proof.merkle_proof.leaf_indices = {0, 0};
               for (uint64_t c = 0; c < 16; ++c) {
                 p.bt_proof.merkle_proof.leaves.push_back({});
                 p.bt_proof.merkle_proof.leaf_indices.push_back(c);
               }
               return p;
             },
             {VERIFY_REJECTED, "rejected: ensure_eq failed: Hash A mismatch, job_key=["}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StripCapacityRegression, MillionRowsOf4GiBTakeNoMemory) {
  // 2^20 rows: runs of 256 with a gap at every level, a valid pattern.
  PlainProof p = tile(kMaxK, 1, 0, 8, 0, 0);
  p.a_proof.row_indices.clear();
  for (uint64_t i2 = 0; i2 < 16; ++i2)
    for (uint64_t i1 = 0; i1 < 256; ++i1)
      for (uint64_t i0 = 0; i0 < 256; ++i0)
        p.a_proof.row_indices.push_back(i0 + 512 * i1 + 262144 * i2);
  p.m = p.a_proof.row_indices.back() + 1;
  p.a_proof.merkle_proof.num_leaves = chunks_of(p.m * kMaxK);
  const std::vector<uint8_t> bytes = tvx::test::encode_proof(p);
  const BlockHeaderParams header = tvx::test::sample_header();

  tvx::test::AllocationWatch watch;
  const tvx::Outcome verdict = tvx::verify_call(&header, bytes.data(), bytes.size(), 2, 0);
  // The proof's own lists are the largest things decoded or derived from it.
  EXPECT_LT(watch.largest(), 4 * bytes.size());
  EXPECT_EQ(verdict.status, VERIFY_REJECTED);
  EXPECT_EQ(verdict.message, kNoStrip.message);
}

}  // namespace
