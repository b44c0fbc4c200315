// A hit the pack mines from caller matrices becomes, through the host-side proof builder, a
// proof the verifier accepts; a tile the pack did not report is rejected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "host/cpu_miner.h"
#include "host/mining_admission.h"
#include "host/generated_job.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "core/job_key.h"
#include "core/target.h"
#include "library/loaded_pack.h"
#include "support/mining_session.h"

namespace tvx::pack_test {
namespace {

// The smallest tile the verifier admits, 2 x 16 over k = 1024: 8 x 2 tiles.
constexpr std::uint32_t m = 16, n = 32, k = 1024, noise_rank = 32;
// The CPU miner, the pack configuration and the verifier all get this one value, so they work on
// the same version.
constexpr std::uint32_t cert_version = 3;
// 2^15 * 256^28 = 2^239; scaled by the tile's work W = 2 * 16 * 1024 = 2^15 it is 2^254,
// which about one tile in four meets.
constexpr std::uint32_t bits = 0x1f008000;

// Fixed contents with differing bytes in both hashes, so a header copied in the wrong byte order
// would not go unnoticed. Only the compact difficulty varies between the tests.
BlockHeaderParams header(std::uint32_t header_bits = bits) {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = std::uint8_t(3 * i + 1);
    h.merkle_root[i] = std::uint8_t(0xF0 - i);
  }
  h.time = 1700000123;
  h.bits = header_bits;
  return h;
}

// Opened on first use and kept until the process ends, so the tests share one loaded library.
const host::LoadedVerifier& verifier() {
  static const host::LoadedVerifier v = [] {
    auto opened = host::LoadedVerifier::open(TVX_PROOF_VERIFY_LIBRARY);
    if (!opened) ADD_FAILURE() << opened.error().message();
    return std::move(opened).value();
  }();
  return v;
}

// The pack's configuration of `spec` for the job: its patterns, the key input and the
// work-scaled target.
tvx_session_config pack_config_of(const host::Job& job, const host::CpuMiner& miner,
                                  ConfigSpec spec) {
  // The patterns come from the job and replace whatever the caller left in spec, which is taken by
  // value for that reason. The pack and the CPU miner thus cut the same tiles.
  const PatternBytes rows = to_bytes(job.config.rows_pattern);
  const PatternBytes cols = to_bytes(job.config.cols_pattern);
  std::copy(rows.begin(), rows.end(), spec.rows.begin());
  std::copy(cols.begin(), cols.end(), spec.cols.begin());
  tvx_session_config c = make_config(spec);
  const JobHeader key_input = job_header(job.header, job.config);
  std::memcpy(c.job_header, key_input.data(), key_input.size());
  // The target is scaled by the work the CPU miner reports, the same formula the tests use to list
  // the expected hits; if the two differed, the sets of hits would too.
  const U256 target = work_target(job.header.bits, miner.work());
  for (int i = 0; i < 8; ++i) {
    // Least significant word first: element 0 holds bits 0 to 31 and element 7 bits 224 to 255.
    c.target[i] = static_cast<std::uint32_t>((target >> (32 * i)) & 0xFFFFFFFFu);
  }
  return c;
}

class MinedProof : public ::testing::Test {
 protected:
  // Runs before each test body, so a miner that failed to prepare stops the test here, before
  // miner() dereferences it. The work check pins 2 * 16 * 1024 = 32768, on which the choice of
  // bits rests.
  void SetUp() override {
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_EQ(miner().work(), 32768u);
  }

  const host::CpuMiner& miner() const { return *prepared; }

  // The pack's configuration for the job: the key input and the work-scaled target.
  tvx_session_config pack_config() const {
    return pack_config_of(job, miner(),
                          {.config_id = 21,
                           .cert_version = cert_version,
                           .k = k,
                           .noise_rank = noise_rank,
                           .m = m,
                           .n = n,
                           .tile_rows = 2,
                           .tile_cols = 16});
  }

  // A hit and a miss take this same path from tile to proof bytes, so the tile is what differs
  // when the verifier accepts one and rejects the other.
  std::vector<std::uint8_t> proof_of(const host::Tile& tile) const {
    Result<PlainProof> proof = host::build_plain_proof(job, tile);
    EXPECT_TRUE(proof) << proof.error().message();
    Result<std::vector<std::uint8_t>> bytes =
        host::write_plain_proof(*proof, host::ProofLayout::kCurrent);
    EXPECT_TRUE(bytes);
    return std::move(bytes).value();
  }

  host::GeneratedJob generated = host::generated_job(
      header(),
      {.rows_pattern = *decompose(std::vector<std::uint32_t>{0, 8}),
       .cols_pattern = host::contiguous_pattern(16),
       .k = k,
       .noise_rank = noise_rank,
       .moe = std::nullopt},
      m, n, n, 5, 0);
  const host::GeneratedMatrices& matrices = generated.matrices;
  const host::Job& job = generated.job;
  Result<host::CpuMiner> prepared = host::CpuMiner::prepare(job, cert_version);
};

// The pack calls depend on each other in this order: configure, set the matrices, create the job,
// submit, poll, then pop the hits. The CPU miner is the reference for each field of a popped hit,
// and the verifier has the last word on its proof.
TEST_F(MinedProof, APackHitIsAProofTheVerifierAccepts) {
  const tvx_session_config config = pack_config();
  TestSession session{pack()};
  ASSERT_EQ(pack().table.session_configure(session.handle(), &config), TVX_OK);
  // The pack receives the noise keys the CPU miner derived, so both add the same noise and their
  // messages can be compared byte for byte.
  const DerivedJob& keys = miner().derived();
  ASSERT_EQ(pack().set_matrices(session.handle(), matrices.a.data(), matrices.bt.data(), m, n, k,
                                keys.a_noise_key.data(), keys.bt_noise_key.data()),
            TVX_OK);

  // Every tile once, in the pack's numbering, which is the CPU miner's scan order.
  const auto tiles = std::uint32_t(miner().tile_count());
  tvx_job_desc desc = make_job(config.config_id, 0, tiles);
  tvx_job_ticket ticket;
  ASSERT_EQ(session.create_job(desc, ticket), TVX_OK);
  ASSERT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_OK);
  tvx_poll_status status;
  ASSERT_EQ(pack().table.session_poll(session.handle(), nullptr, &status), TVX_OK);

  // The tiles the CPU miner finds at the work-scaled target.
  std::set<std::uint32_t> expected;
  const U256 target = work_target(bits, miner().work());
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // The hash is read as a little-endian number, and a value equal to the target counts as a hit.
    if (u256_from_le(miner().jackpot_value(miner().tile_at(t))) <= target) expected.insert(t);
  }
  // The test needs both kinds of tile: a hit, or the loop below would check nothing, and a miss,
  // for the rejected proof and so that the search for one ends.
  ASSERT_FALSE(expected.empty());
  ASSERT_LT(expected.size(), tiles);

  std::size_t popped = 0;
  tvx_trigger trigger;
  // Hits are looked up by index, so the order in which they are popped does not matter. The loop
  // ends at the first status other than TVX_OK.
  while (pack().table.session_pop_trigger(session.handle(), &trigger, sizeof trigger) == TVX_OK) {
    ++popped;
    const host::Tile tile{trigger.row_origin, trigger.col_origin};
    EXPECT_TRUE(expected.contains(trigger.work_index)) << trigger.work_index;
    EXPECT_EQ(miner().tile_at(trigger.work_index), tile);
    const TileMessage msg = miner().tile_message(tile);
    EXPECT_EQ(std::memcmp(trigger.msg, msg.data(), sizeof trigger.msg), 0);
    EXPECT_EQ(std::memcmp(trigger.jackpot, miner().jackpot_value(tile).data(), 32), 0);
    const host::Verdict verdict = verifier().verify(job.header, proof_of(tile), cert_version);
    EXPECT_TRUE(verdict.accepted()) << verdict.message;
  }
  // At most eight hits come out of the pack for this job, so a larger expected set still gives a
  // count of 8. The count also catches hits the pack left out, which the loop cannot see.
  EXPECT_EQ(popped, std::min<std::size_t>(expected.size(), 8));

  // A tile that misses the target makes a proof the verifier rejects.
  std::uint32_t miss = 0;
  while (expected.contains(miss)) ++miss;
  const host::Verdict verdict =
      verifier().verify(job.header, proof_of(miner().tile_at(miss)), cert_version);
  // Asks for the rejected status itself, so a verifier that failed for some other reason does not
  // pass as a rejection.
  EXPECT_EQ(verdict.status, VERIFY_REJECTED) << verdict.message;
}

// One block of the GEMM shape, 2 x 64 tiles over k = 16 r = 2048: work 2^18 per tile, and
// 2^12 * 256^28 = 2^236 scaled by it about one hit in four.
class GemmMinedProof : public ::testing::Test {
 protected:
  static constexpr std::uint32_t gm = 128, gn = 256, gk = 2048, gr = 128;
  static constexpr std::uint32_t gemm_bits = 0x1f001000;

  // Pairs of columns at every multiple of 8: 0, 1, 8, 9, up to 248, 249. Shifting the pattern by
  // 0, 2, 4 and 6 fills the gaps, so four column origins cover all 256 columns.
  static std::vector<std::uint32_t> gemm_columns() {
    std::vector<std::uint32_t> c;
    for (std::uint32_t i = 0; i < 32; ++i) c.insert(c.end(), {8 * i, 8 * i + 1});
    return c;
  }

  host::GeneratedJob generated = host::generated_job(
      header(gemm_bits),
      {.rows_pattern = *decompose(std::vector<std::uint32_t>{0, 8}),
       .cols_pattern = *decompose(gemm_columns()),
       .k = gk,
       .noise_rank = gr,
       .moe = std::nullopt},
      gm, gn, gn, 6, 0);
  const host::GeneratedMatrices& matrices = generated.matrices;
  const host::Job& job = generated.job;
  Result<host::CpuMiner> prepared = host::CpuMiner::prepare(job, cert_version);

  tvx_session_config config() const {
    return pack_config_of(job, *prepared,
                          {.config_id = 22,
                           .cert_version = cert_version,
                           .k = gk,
                           .noise_rank = gr,
                           .m = gm,
                           .n = gn,
                           .tile_rows = 2,
                           .tile_cols = 64});
  }

  // The session configured with the caller matrices installed, so whole blocks take the GEMM
  // path.
  void install(TestSession& session) const {
    const tvx_session_config c = config();
    ASSERT_EQ(pack().table.session_configure(session.handle(), &c), TVX_OK);
    const DerivedJob& keys = prepared->derived();
    ASSERT_EQ(pack().set_matrices(session.handle(), matrices.a.data(), matrices.bt.data(), gm, gn,
                                  gk, keys.a_noise_key.data(), keys.bt_noise_key.data()),
              TVX_OK);
  }

  // Submits work indices [first, first + count) and polls.
  void mine(TestSession& session, std::uint32_t first, std::uint32_t count) const {
    tvx_job_ticket ticket;
    ASSERT_EQ(session.create_job(make_job(config().config_id, first, count), ticket), TVX_OK);
    ASSERT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_OK);
    tvx_poll_status status;
    ASSERT_EQ(pack().table.session_poll(session.handle(), nullptr, &status), TVX_OK);
  }
};

// The tile the GEMM path numbers t in block 0.
host::Tile gemm_tile_of(std::uint32_t t) { return {t / 4 % 8 + 16 * (t / 32), 2 * (t % 4)}; }

TEST_F(GemmMinedProof, AGemmPathHitIsAProofTheVerifierAccepts) {
  ASSERT_TRUE(prepared) << prepared.error().message();
  const host::CpuMiner& miner = *prepared;
  ASSERT_EQ(miner.work(), 1u << 18);
  TestSession session{pack()};
  install(session);
  // The block's 256 tiles, whole, so the GEMM path mines them.
  mine(session, 0, 256);
  if (HasFatalFailure()) return;

  const U256 target = work_target(gemm_bits, miner.work());
  std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (std::uint32_t t = 0; t < 256; ++t) {
    const host::Tile tile = gemm_tile_of(t);
    if (u256_from_le(miner.jackpot_value(tile)) <= target) {
      expected.insert({tile.t_rows, tile.t_cols});
    }
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_LT(expected.size(), 256u);

  std::size_t popped = 0;
  tvx_trigger trigger;
  while (pack().table.session_pop_trigger(session.handle(), &trigger, sizeof trigger) == TVX_OK) {
    ++popped;
    const host::Tile tile{trigger.row_origin, trigger.col_origin};
    // Numbered as the GEMM path numbers the tiles of block 0.
    const std::uint32_t t = trigger.work_index;
    EXPECT_EQ(tile, gemm_tile_of(t)) << t;
    EXPECT_TRUE(expected.contains({tile.t_rows, tile.t_cols}))
        << tile.t_rows << ", " << tile.t_cols;
    EXPECT_EQ(std::memcmp(trigger.jackpot, miner.jackpot_value(tile).data(), 32), 0);
    const Result<PlainProof> proof = host::build_plain_proof(job, tile);
    ASSERT_TRUE(proof) << proof.error().message();
    const Result<std::vector<std::uint8_t>> bytes =
        host::write_plain_proof(*proof, host::ProofLayout::kCurrent);
    ASSERT_TRUE(bytes);
    const host::Verdict verdict = verifier().verify(job.header, *bytes, cert_version);
    EXPECT_TRUE(verdict.accepted()) << verdict.message;
  }
  EXPECT_EQ(popped, std::min<std::size_t>(expected.size(), 8));
}

// The GEMM path past the product's one block: work indices 256 .. 511 mine block 0 again, and
// its records number the tiles by the block, 0 .. 255, as the path's own numbering does. So a
// host finds their witnesses under the records' indices, never under the range's: asked by
// 256 .. 511 (what tvx mine once asked), the pack has none. The records are right; a host that
// mines one header's tiles once never passes the last block.
TEST_F(GemmMinedProof, ARangePastTheLastBlockIsNumberedByTheBlocksItMines) {
  ASSERT_TRUE(prepared) << prepared.error().message();
  TestSession session{pack()};
  install(session);
  mine(session, 256, 256);
  if (HasFatalFailure()) return;
  auto witness = [&](std::uint32_t key) {
    tvx_export_req req = record<tvx_export_req>();
    req.flags = TVX_EXPORT_TRIGGER_WITNESS;
    req.key = key;
    tvx_trigger_witness w{};
    std::uint64_t length = 0;
    const tvx_status s = pack().table.session_export(session.handle(), &req, &w, sizeof w, &length);
    return std::pair{s, w};
  };
  for (std::uint32_t g = 256; g < 512; ++g) EXPECT_EQ(witness(g).first, TVX_E_EMPTY) << g;
  std::map<std::uint32_t, tvx_trigger_witness> witnesses;
  for (std::uint32_t t = 0; t < 256; ++t) {
    if (const auto [s, w] = witness(t); s == TVX_OK) witnesses.emplace(t, w);
  }
  ASSERT_EQ(witnesses.size(), 8u);  // about one tile in four hits: the records are full
  tvx_trigger trigger;
  while (pack().table.session_pop_trigger(session.handle(), &trigger, sizeof trigger) == TVX_OK) {
    const auto w = witnesses.find(trigger.work_index);
    ASSERT_NE(w, witnesses.end()) << trigger.work_index;
    EXPECT_EQ(std::memcmp(w->second.jackpot, trigger.jackpot, 32), 0);
    EXPECT_EQ((host::Tile{trigger.row_origin, trigger.col_origin}), gemm_tile_of(trigger.work_index));
    EXPECT_EQ(std::memcmp(trigger.jackpot,
                          prepared->jackpot_value(gemm_tile_of(trigger.work_index)).data(), 32),
              0);
    witnesses.erase(w);
  }
  EXPECT_TRUE(witnesses.empty());
}

// The host's count of a buffer set's device memory is the pack's: a job is charged two.
TEST_F(MinedProof, TheHostCountsABufferSetAsThePackCharges) {
  const tvx_session_config config = pack_config();
  TestSession session{pack()};
  ASSERT_EQ(pack().table.session_configure(session.handle(), &config), TVX_OK);
  tvx_job_ticket ticket;
  ASSERT_EQ(session.create_job(make_job(config.config_id, 0, 1), ticket), TVX_OK);
  std::vector<std::uint32_t> columns(16);
  std::iota(columns.begin(), columns.end(), 0u);
  const host::MiningWork work{.m = m, .n = n, .k = k, .noise_rank = noise_rank,
                              .row_offsets = {0, 8}, .col_offsets = columns};
  EXPECT_EQ(ticket.device_bytes, 2 * host::buffer_set_bytes(work));
}

}  // namespace
}  // namespace tvx::pack_test
