// Built proofs through the real exported verifier, loaded as a host loads it.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/cpu_miner.h"
#include "host/generated_input.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "test_verifier.h"

namespace {

using tvx::PeriodicPattern;
using tvx::host::Job;
using tvx::host::ProofLayout;
using tvx::host::Tile;
using tvx::host::Verdict;

using tvx::test::verifier;

// Builds plain proofs from generated matrices and checks the verdicts the loaded verifier gives
// them. build() turns a Shape and a tile into matrices, a job and one proof written in two
// layouts. mine() goes through build() twice, once to get a job to search and once to prove the
// tile the search found. Tests that pass kEasyBits take difficulty out of the verdict, so that
// another check decides it, while tests on mined proofs also judge against the header's own
// target.
PeriodicPattern pattern_of(std::vector<uint32_t> indices) { return *tvx::decompose(indices); }

// An arithmetic run of indices: run(0, 8, 3) gives 0, 3, 6 and so on up to 21.
std::vector<uint32_t> run(uint32_t first, uint32_t count, uint32_t stride = 1) {
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = first + i * stride;
  return out;
}

// Every field is fixed for given bits and time, so two builds with the same arguments describe the
// same block. mine() depends on that.
BlockHeaderParams header(uint32_t bits, uint32_t time = 1700000000) {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = uint8_t(i);
    h.merkle_root[i] = uint8_t(0x80 + i);
  }
  h.time = time;
  h.bits = bits;
  return h;
}

// The tile shifts the pattern: rows {0, 1, 4, 5} at tile row 10 are matrix rows 10, 11, 14 and 15.
// The last shifted index must stay below m, or below n for columns.
struct Shape {
  const char* name;
  uint32_t m, n, k;
  uint16_t noise_rank;
  std::vector<uint32_t> rows, cols;  // the pattern's indices from 0
  Tile tile;
};

struct Built {
  tvx::host::GeneratedMatrices matrices;
  Job job;
  std::vector<uint8_t> current, legacy;
};

using MatrixEdit = std::function<void(tvx::host::GeneratedMatrices&)>;

// Deterministic for equal arguments, since the generator's seeds are fixed. Throws if no proof can
// be built for the tile.
Built build(const Shape& s, uint32_t bits, Tile tile, const MatrixEdit& edit = {}) {
  Built b;
  b.matrices = tvx::host::generated_matrices(9, 2, s.m, s.n, s.k);
  // The edit comes before the job and the proof, so the proof commits to the edited values. A
  // verdict on such a proof is then about the value itself and not about a hash mismatch.
  if (edit) edit(b.matrices);
  b.job = {.header = header(bits),
           .config = {.rows_pattern = pattern_of(s.rows),
                      .cols_pattern = pattern_of(s.cols),
                      .k = s.k,
                      .noise_rank = s.noise_rank,
                      .moe = std::nullopt},
           .m = s.m,
           .n = s.n,
           .a = b.matrices.a,
           .bt = b.matrices.bt,
           .moe = std::nullopt};
  const auto proof = tvx::host::build_plain_proof(b.job, tile);
  if (!proof) throw std::runtime_error(proof.error().message());
  // Both layouts are written from the same proof object, so they can differ in encoding only.
  b.current = *tvx::host::write_plain_proof(*proof, ProofLayout::kCurrent);
  b.legacy = *tvx::host::write_plain_proof(*proof, ProofLayout::kLegacyV1);
  return b;
}

constexpr uint32_t kEasyBits = 0x2100ffff;  // every tile's value meets it

// Admissible shapes whose rows start inside chunks, whose rows' tails fall outside the strips
// (k = 2112, r = 128), and whose tile rows share chunks; tiles checked at an easy target.
TEST(VerifiedProofs, BuiltProofsAreAcceptedAtAnEasyTarget) {
  // In the second shape row 10 starts at byte 10 * 2112 = 21120, which is 640 bytes into chunk 20.
  // In the third, row 5 starts at 7680, 512 bytes into chunk 7.
  const Shape shapes[] = {
      {"2x16, k 1024, r 32", 33, 40, 1024, 32, {0, 1}, run(0, 16), {30, 16}},
      {"4x8, k 2112, r 128, row tails", 20, 24, 2112, 128, {0, 1, 4, 5}, run(0, 8, 2), {10, 1}},
      {"8x4 strided, k 1536, r 64", 40, 16, 1536, 64, run(0, 8, 3), {0, 1, 4, 5}, {2, 10}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const Built b = build(s, 0x1d00ffff, s.tile);
    const Verdict v = verifier().verify(b.job.header, b.current, 1, kEasyBits);
    EXPECT_EQ(v.status, VERIFY_ACCEPTED) << v.message;
    EXPECT_EQ(v.message, "");
  }
}

// Opened chunks hold bytes past the strips (k = 2112, r = 128: the last 64 bytes of each row):
// a value out of range there is no matter, one inside a strip is.
TEST(VerifiedProofs, OnlyStripValuesMustLieInRange) {
  const Shape tails = {"4x8, k 2112, r 128", 20, 24, 2112, 128, {0, 1, 4, 5}, run(0, 8, 2),
                       {10, 1}};
  struct Case {
    const char* name;
    std::size_t at;  // in A, row 11 of the tile
    int status;
    const char* message;
  };
  // 16 strips of 128 cover bytes 0 to 2047 of a row, so 2047 is the last strip byte and 2100 lies
  // in the tail. Row 11 starts at 23232, which puts both bytes (25279 and 25332) in chunk 24: the
  // tail value is opened too, and still accepted.
  const Case cases[] = {
      {"in a row's tail", 11 * 2112 + 2100, VERIFY_ACCEPTED, ""},
      {"in a strip", 11 * 2112 + 2047, VERIFY_REJECTED,
       "rejected: Matrix value -100 out of range [-64, 64]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(tails, 0x1d00ffff, tails.tile,
                          [&](tvx::host::GeneratedMatrices& m) { m.a[c.at] = -100; });
    for (const auto& bytes : {b.current, b.legacy}) {
      const Verdict v = verifier().verify(b.job.header, bytes, 1, kEasyBits);
      EXPECT_EQ(v.status, c.status) << v.message;
      EXPECT_EQ(v.message, c.message);
    }
  }
}

// The largest admissible tile, whose jackpot the pool works out beside the other checks: one
// thread and the pool give the same verdicts, and a check before the jackpot still answers
// first.
TEST(VerifiedProofs, LargestAdmissibleTileGetsTheSameVerdictOnOneThreadAndThePool) {
  const Shape largest = {"16x16, k 65536, r 1024", 64, 48, 65536, 1024, run(0, 16, 2),
                         run(0, 16), {33, 16}};
  struct Case {
    const char* name;
    MatrixEdit edit;
    uint32_t bits;
    int status;
    const char* message;
  };
  // Row 35 is the tile's second row (33 + 2), so its value 100 is opened. The range case keeps the
  // easy target, and the last case changes nothing but the target.
  const Case cases[] = {
      {"genuine", {}, kEasyBits, VERIFY_ACCEPTED, ""},
      {"a value out of range in a tile row",
       [](tvx::host::GeneratedMatrices& m) { m.a[35 * 65536 + 5] = 100; }, kEasyBits,
       VERIFY_REJECTED, "rejected: Matrix value 100 out of range [-64, 64]"},
      {"a missed target", {}, 0x03000001, VERIFY_REJECTED,
       "rejected: Jackpot condition not satisfied: hash does not meet difficulty target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(largest, 0x1d00ffff, largest.tile, c.edit);
    for (bool one_thread : {true, false}) {
      SCOPED_TRACE(one_thread ? "one thread" : "pool");
      // The limit holds only while this object lives. Declared inside the loop, it is gone before
      // the pool's turn.
      std::optional<tbb::global_control> limit;
      if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
      const Verdict v = verifier().verify(b.job.header, b.current, 1, c.bits);
      EXPECT_EQ(v.status, c.status) << v.message;
      EXPECT_EQ(v.message, c.message);
    }
  }
}

// The tile is left empty because the search supplies it.
const Shape kMined = {"8x4, k 1024, r 32", 64, 32, 1024, 32, run(0, 8), run(0, 4), {}};

// A tile the miner found at the header's own target, with that target's proof.
struct MinedProof {
  Built built;
  tvx::host::MinedTile hit;
};

MinedProof mine(uint32_t cert) {
  // The target is about 2^22 * 2^216 = 2^238. Scaled by W = 8 * 4 * 1024 = 2^15 it is 2^253, one
  // eighth of the 2^256 possible values.
  const uint32_t bits = 0x1e3fffff;  // about one tile in 8 at W = 32768
  // Only the job of this first build is used; its proof, for tile {0, 0}, is dropped.
  Built probe = build(kMined, bits, {});
  const auto miner = tvx::host::CpuMiner::prepare(probe.job, cert);
  if (!miner) throw std::runtime_error(miner.error().message());
  const auto result = miner->search({});
  if (!result.found) throw std::runtime_error("no tile of the mined shape meets its target");
  // Same shape, seeds and bits as the probe, so the found tile belongs to this job as well.
  return {build(kMined, bits, result.found->tile), *result.found};
}

TEST(VerifiedProofs, MinedProofIsAcceptedUnderItsOwnHeaderAndCertificate) {
  for (uint32_t cert : {1u, 3u}) {
    SCOPED_TRACE(cert);
    const MinedProof p = mine(cert);
    const Verdict v = verifier().verify(p.built.job.header, p.built.current, cert);
    EXPECT_EQ(v.status, VERIFY_ACCEPTED) << v.message;
  }
}

TEST(VerifiedProofs, LegacyTwinGetsTheSameVerdict) {
  const MinedProof p = mine(1);
  // The current layout is one byte longer than the legacy one.
  ASSERT_EQ(p.built.current.size(), p.built.legacy.size() + 1);
  for (uint32_t bits : {0u, 0x03000001u}) {
    SCOPED_TRACE(bits);
    const Verdict current = verifier().verify(p.built.job.header, p.built.current, 1, bits);
    const Verdict legacy = verifier().verify(p.built.job.header, p.built.legacy, 1, bits);
    EXPECT_EQ(current.status, legacy.status);
    EXPECT_EQ(current.message, legacy.message);
  }
  const Verdict v = verifier().verify(p.built.job.header, p.built.legacy, 1);
  EXPECT_EQ(v.status, VERIFY_ACCEPTED) << v.message;
}

TEST(VerifiedProofs, HardTargetRejectsOnlyAtTheDifficultyCheck) {
  const MinedProof p = mine(1);
  const Verdict v = verifier().verify(p.built.job.header, p.built.current, 1, 0x03000001);
  EXPECT_EQ(v.status, VERIFY_REJECTED);
  EXPECT_EQ(v.message,
            "rejected: Jackpot condition not satisfied: hash does not meet difficulty target");
}

TEST(VerifiedProofs, ProofForOneHeaderIsRejectedUnderAnother) {
  const MinedProof p = mine(1);
  BlockHeaderParams other = p.built.job.header;
  // One second is enough to change the job key, and with it the commitment to A that the verifier
  // expects. The easy target keeps difficulty from being the reason for the rejection.
  other.time += 1;
  const Verdict v = verifier().verify(other, p.built.current, 1, kEasyBits);
  EXPECT_EQ(v.status, VERIFY_REJECTED);
  // Only the prefix is compared, because the rest of the message carries the key.
  EXPECT_TRUE(v.message.starts_with("rejected: ensure_eq failed: Hash A mismatch, job_key="))
      << v.message;
}

}  // namespace
