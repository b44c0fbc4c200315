// Built mixture-of-experts proofs through the real exported verifier, loaded as a host loads
// it: accepted from certificate version 2 on, and bound to their routing end offsets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/cpu_miner.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "test_verifier.h"
#include "core/target.h"
#include "moe_inputs.h"

namespace {

using tvx::host::CpuMiner;
using tvx::host::Tile;
using tvx::host::Verdict;
using tvx::test::MoeInput;

using tvx::test::verifier;

std::vector<uint8_t> proof_bytes(const MoeInput& in, const Tile& tile) {
  const auto proof = tvx::host::build_plain_proof(in.job(), tile);
  if (!proof) throw std::runtime_error(proof.error().message());
  return *tvx::host::write_plain_proof(*proof, tvx::host::ProofLayout::kCurrent);
}

constexpr uint32_t kEasyBits = 0x2100ffff;  // every tile's value meets it
constexpr uint32_t kMinedBits = 0x1e020000;  // about one tile in 256 at W = 32768
const std::string kMissesTarget =
    "rejected: Jackpot condition not satisfied: hash does not meet difficulty target";

TEST(VerifiedMoEProofs, AcceptedFromVersion2OnAndGatedAtVersion1) {
  // The buffer holds the first 127 bytes of the gate's text.
  const std::string gate =
      std::string(
          "rejected: proof requires certificate version >= 2, but the block requires version 1 "
          "(MoE proofs are only valid at or after the V2 crossover)")
          .substr(0, 127);
  struct Case {
    const char* name;
    MoeInput input;
    Tile tile;
  };
  const Case cases[] = {
      {"generated routing, expert 2", tvx::test::generated_moe_input(48, 16, 4, 2, 2, 7), {0, 8}},
      {"expert 0", tvx::test::boundary_moe_input(0), {0, 0}},
      {"across a 16-entry row", tvx::test::boundary_moe_input(1), {8, 4}},
      {"across the chunk boundary", tvx::test::boundary_moe_input(1), {104, 0}},
      {"last expert", tvx::test::boundary_moe_input(2), {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = proof_bytes(c.input, c.tile);
    for (uint32_t cert : {2u, 3u}) {
      const Verdict v = verifier().verify(c.input.header, bytes, cert, kEasyBits);
      EXPECT_EQ(v.status, VERIFY_ACCEPTED) << "cert " << cert << ": " << v.message;
    }
    const Verdict v1 = verifier().verify(c.input.header, bytes, 1, kEasyBits);
    EXPECT_EQ(v1.status, VERIFY_REJECTED);
    EXPECT_EQ(v1.message, gate);
  }
}

// 1024 tokens to 2 of 4 experts; expert 1's segment offers some 8000 tiles.
MoeInput mined_input() {
  MoeInput in = tvx::test::generated_moe_input(1024, 512, 4, 2, 1, 11);
  in.header.bits = kMinedBits;
  return in;
}

struct Mined {
  Tile tile;
  tvx::b3::Bytes32 value;
  tvx::DerivedJob keys;
};

Mined mine(const MoeInput& in, uint32_t cert) {
  const auto miner = CpuMiner::prepare(in.job(), cert);
  if (!miner) throw std::runtime_error(miner.error().message());
  const auto result = miner->search({});
  if (!result.found) throw std::runtime_error("no tile of the expert meets the target");
  return {result.found->tile, result.found->jackpot_value, miner->derived()};
}

TEST(VerifiedMoEProofs, MinedProofIsAcceptedAtItsHeadersTarget) {
  const MoeInput in = mined_input();
  for (uint32_t cert : {2u, 3u}) {
    SCOPED_TRACE(cert);
    const Mined hit = mine(in, cert);
    const std::vector<uint8_t> bytes = proof_bytes(in, hit.tile);
    const Verdict v = verifier().verify(in.header, bytes, cert);
    EXPECT_EQ(v.status, VERIFY_ACCEPTED) << v.message;
    const Verdict hard = verifier().verify(in.header, bytes, cert, 0x03000001);
    EXPECT_EQ(hard.message, kMissesTarget);
  }
}

// Moving the end of expert 2's segment by one entry leaves expert 1's tiles and every
// commitment as they were, but not the A noise key: the proof rebuilt for the moved offset is
// sound (it passes an easy target) and misses the target its original met.
TEST(VerifiedMoEProofs, AnotherEndOffsetMovesTheANoiseKeyAndTheVerdict) {
  const MoeInput in = mined_input();
  const Mined original = mine(in, 2);
  ASSERT_EQ(verifier().verify(in.header, proof_bytes(in, original.tile), 2).status,
            VERIFY_ACCEPTED);

  MoeInput moved = in;
  moved.end_offsets[2] -= 1;
  const auto moved_miner = CpuMiner::prepare(moved.job(), 2);
  ASSERT_TRUE(moved_miner) << moved_miner.error().message();
  const tvx::DerivedJob& keys = moved_miner->derived();
  EXPECT_EQ(keys.job_key, original.keys.job_key);
  EXPECT_EQ(keys.bt_noise_key, original.keys.bt_noise_key);
  EXPECT_NE(keys.a_noise_key, original.keys.a_noise_key);

  const tvx::b3::Bytes32 value = moved_miner->jackpot_value(original.tile);
  EXPECT_NE(value, original.value);
  ASSERT_GT(tvx::u256_from_le(value), tvx::work_target(kMinedBits, moved_miner->work()))
      << "the moved offset happens to meet the target too; pick another seed";
  const std::vector<uint8_t> bytes = proof_bytes(moved, original.tile);
  EXPECT_EQ(verifier().verify(moved.header, bytes, 2, kEasyBits).status, VERIFY_ACCEPTED);
  EXPECT_EQ(verifier().verify(moved.header, bytes, 2).message, kMissesTarget);
}

}  // namespace
