// Mixture-of-experts proofs built from real data, through the export: accepted from certificate
// version 2 on, and exactly as far as their own jackpot value allows.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/target.h"
#include "exported_verifier.h"
#include "moe_proof_builder.h"
#include "moe_sample_jobs.h"
#include "proof_writer.h"

namespace tvx::test {
namespace {

constexpr uint32_t kEasyBits = 0x207fffff;
const Answer kAccepted{VERIFY_ACCEPTED, ""};
const Answer kMissesTarget{
    VERIFY_REJECTED,
    "rejected: Jackpot condition not satisfied: hash does not meet difficulty target"};

// The multiply-accumulate steps of the tile: the work its target is scaled by.
uint64_t tile_work(const MoEJob& job, const MoETile& tile) {
  return uint64_t(tile.inner.size()) * tile.local_cols.size() * (job.k - job.k % job.noise_rank);
}

// Two compact difficulties around a jackpot value: the work target of `at` is the smallest one
// at or above the value that some mantissa reaches, `below` has the next lower mantissa.
struct Bracket {
  uint32_t at = 0;
  uint32_t below = 0;
};

Bracket bracket(const b3::Bytes32& value, uint64_t work) {
  const U256 v = u256_from_le(value);
  const U256 base = v / work + (v % work != 0 ? 1 : 0);
  for (uint32_t exponent = 3; exponent < 35; ++exponent) {
    const U256 unit = U256(1) << (8 * (exponent - 3));
    const U256 mantissa = base / unit + (base % unit != 0 ? 1 : 0);
    if (mantissa <= 0x7fffff) {
      const Bracket b{exponent << 24 | uint32_t(mantissa), exponent << 24 | uint32_t(mantissa - 1)};
      EXPECT_GE(work_target(b.at, work), v);
      EXPECT_LT(work_target(b.below, work), v);
      return b;
    }
  }
  ADD_FAILURE() << "no compact target reaches the value";
  return {};
}

TEST(MoEAcceptance, GenuineProofsAreAcceptedFromVersion2On) {
  const std::string gate = delivered(
      "rejected: proof requires certificate version >= 2, but the block requires version 1 (MoE "
      "proofs are only valid at or after the V2 crossover)");
  for (const MoECase& c : sample_moe_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes =
        encode_proof(build_moe_proof(c.job, c.tile, sample_header()).proof);
    EXPECT_EQ(call_export(bytes, 2, kEasyBits), kAccepted);
    EXPECT_EQ(call_export(bytes, 3, kEasyBits), kAccepted);
    EXPECT_EQ(call_export(bytes, 1, kEasyBits), (Answer{VERIFY_REJECTED, gate}));
  }
}

// The verifier's jackpot value is the miner's: accepted at the least target that covers it,
// rejected one mantissa step lower. Version 3 binds m and n into the noise, so the two versions
// give the same proof two different values.
TEST(MoEAcceptance, TheVerdictTurnsAtTheTilesOwnJackpotValue) {
  for (const MoECase& c : sample_moe_cases()) {
    SCOPED_TRACE(c.name);
    const PlainProof proof = build_moe_proof(c.job, c.tile, sample_header()).proof;
    const std::vector<uint8_t> bytes = encode_proof(proof);
    const b3::Bytes32 v2 = moe_jackpot(c.job, proof, sample_header(), false);
    const b3::Bytes32 v3 = moe_jackpot(c.job, proof, sample_header(), true);
    EXPECT_NE(v2, v3);
    for (const auto& [version, value] : {std::pair(2u, v2), std::pair(3u, v3)}) {
      const Bracket b = bracket(value, tile_work(c.job, c.tile));
      EXPECT_EQ(call_export(bytes, version, b.at), kAccepted) << "version " << version;
      EXPECT_EQ(call_export(bytes, version, b.below), kMissesTarget) << "version " << version;
    }
  }
}

// The end offsets enter the A noise key. Moving the end of the tile's own segment (it still
// holds every routing index of the tile) leaves a sound proof with another jackpot value: at the
// target that just admits the proof of lowest value, every other end offset is rejected.
TEST(MoEAcceptance, AnotherEndOffsetMakesAnotherJackpotValue) {
  const MoEJob job = four_expert_job();
  const MoETile tile = four_expert_tile(2);  // segment [14, 24), routing indices 14..21
  const PlainProof genuine = build_moe_proof(job, tile, sample_header()).proof;
  const uint64_t work = tile_work(job, tile);

  struct Variant {
    uint32_t end;
    std::vector<uint8_t> bytes;
    b3::Bytes32 value;
  };
  std::vector<Variant> variants;
  for (uint32_t end = 22; end <= 30; ++end) {
    PlainProof moved = genuine;
    moved.moe->routing_end_offsets[2] = end;
    Variant v{end, encode_proof(moved), moe_jackpot(job, moved, sample_header(), false)};
    EXPECT_EQ(call_export(v.bytes, 2, bracket(v.value, work).at), kAccepted) << "end " << end;
    variants.push_back(std::move(v));
  }
  const auto by_value = [](const Variant& x, const Variant& y) {
    return u256_from_le(x.value) < u256_from_le(y.value);
  };
  const Variant lowest = *std::min_element(variants.begin(), variants.end(), by_value);
  const uint32_t bits = bracket(lowest.value, work).at;
  for (const Variant& v : variants) {
    if (v.end == lowest.end) continue;
    ASSERT_GT(u256_from_le(v.value), work_target(bits, work)) << "end " << v.end;
    EXPECT_EQ(call_export(v.bytes, 2, bits), kMissesTarget) << "end " << v.end;
  }
}

}  // namespace
}  // namespace tvx::test
