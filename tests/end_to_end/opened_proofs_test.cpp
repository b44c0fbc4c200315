// Both libraries as a host miner drives them, each loaded with dlopen: the mining host's hit
// proof takes the A-row opening of a hit from the pack's session_export, builds the B^T opening
// itself and assembles the PlainProof, which verify_plain_proof_ffi judges.

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/cpu_miner.h"
#include "host/generated_job.h"
#include "host/hit_proof.h"
#include "host/loaded_verifier.h"
#include "host/mining_pack.h"
#include "core/job_key.h"
#include "core/target.h"
#include "library/loaded_pack.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

constexpr std::uint32_t kM = 64, kN = 64, kK = 1024, kTileRows = 8, kTileCols = 4;
constexpr std::uint16_t kRank = 32;
constexpr std::uint32_t kConfigId = 5;
constexpr std::uint32_t kCert = 3;
constexpr std::uint32_t kBits = 0x1e3fffff;

const host::LoadedVerifier& verifier() {
  static const host::LoadedVerifier v = [] {
    Result<host::LoadedVerifier> opened = host::LoadedVerifier::open(TVX_PROOF_VERIFY_LIBRARY);
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      std::abort();
    }
    return *opened;
  }();
  return v;
}

// The same library as the mining host checks it: its sessions are the ones the tests create.
const host::MiningPack& mining_pack() {
  static const host::MiningPack p = [] {
    Result<host::MiningPack> opened = host::MiningPack::open(TVX_PACK_LIBRARY);
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      std::abort();
    }
    return *opened;
  }();
  return p;
}

BlockHeaderParams block_header() {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = std::uint8_t(3 * i + 1);
    h.merkle_root[i] = std::uint8_t(0xF0 - i);
  }
  h.time = 1700000123;
  h.bits = kBits;
  return h;
}

// A host's unit of work on the generated pair of one work index, as the pack generates it.
using HostJob = host::GeneratedJob;

HostJob host_job(std::uint32_t work_index) {
  const MiningConfig config{.rows_pattern = host::contiguous_pattern(kTileRows),
                            .cols_pattern = host::contiguous_pattern(kTileCols),
                            .k = kK,
                            .noise_rank = kRank,
                            .moe = std::nullopt};
  return host::generated_job(block_header(), config, kM, kN, kN, kConfigId, work_index);
}

// The session configuration of the same work: its job header is the job key's input.
tvx_session_config session_config(const host::Job& job) {
  tvx_session_config c = make_config(ConfigSpec{.config_id = kConfigId, .cert_version = kCert,
                                                .k = kK, .noise_rank = kRank, .m = kM, .n = kN,
                                                .tile_rows = kTileRows, .tile_cols = kTileCols});
  const JobHeader header = job_header(job.header, job.config);
  std::memcpy(c.job_header, header.data(), header.size());
  // The kernels compare a tile's jackpot value with the work-scaled target of the header.
  const U256 target = work_target(job.header.bits, std::uint64_t(kTileRows) * kTileCols * kK);
  for (int i = 0; i < 8; ++i) c.target[i] = std::uint32_t(target >> (32 * i));
  return c;
}

class OpenedProofs : public ::testing::Test {
 protected:
  void configure(const host::Job& job) {
    const tvx_session_config config = session_config(job);
    ASSERT_EQ(pack().table.session_configure(session.handle(), &config), TVX_OK);
  }

  // The pack's A-row opening of the tile's rows.
  std::vector<std::uint8_t> export_rows(const host::Tile& tile, std::uint32_t key) {
    tvx_export_req req = record<tvx_export_req>();
    req.flags = TVX_EXPORT_A_ROWS;
    req.first_row = tile.t_rows;
    req.key = key;
    std::uint64_t length = 0;
    EXPECT_EQ(pack().table.session_export(session.handle(), &req, nullptr, 0, &length),
              TVX_E_SPACE);
    std::vector<std::uint8_t> opening(length);
    EXPECT_EQ(pack().table.session_export(session.handle(), &req, opening.data(), opening.size(),
                                          &length),
              TVX_OK);
    return opening;
  }

  // Runs the job and collects its triggers.
  void mine(const tvx_job_desc& desc) {
    tvx_job_ticket ticket = record<tvx_job_ticket>();
    ASSERT_EQ(session.create_job(desc, ticket), TVX_OK);
    ASSERT_EQ(pack().table.session_submit(session.handle(), &ticket), TVX_OK) << pack().last_error();
    tvx_poll_status status;
    ASSERT_EQ(pack().table.session_poll(session.handle(), nullptr, &status), TVX_OK);
  }

  std::optional<tvx_trigger> pop() {
    tvx_trigger trigger;
    if (pack().table.session_pop_trigger(session.handle(), &trigger, sizeof trigger) != TVX_OK) {
      return std::nullopt;
    }
    return trigger;
  }

  std::optional<tvx_trigger_witness> witness(std::uint32_t work_index) {
    tvx_export_req req = record<tvx_export_req>();
    req.flags = TVX_EXPORT_TRIGGER_WITNESS;
    req.key = work_index;
    tvx_trigger_witness w{};
    std::uint64_t length = 0;
    const tvx_status status =
        pack().table.session_export(session.handle(), &req, &w, sizeof w, &length);
    if (status != TVX_OK) return std::nullopt;
    EXPECT_EQ(length, sizeof w);
    return w;
  }

  // The host's part after a hit: the witness must be what the tile gives, and the mining
  // host's proof of it must be accepted.
  void prove_hit(const host::Job& job, const host::CpuMiner& miner, const host::Tile& tile,
                 const tvx_trigger_witness& w, std::uint32_t key) {
    const TileMessage msg = miner.tile_message(tile);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), std::begin(w.msg)));
    const b3::Bytes32 value = miner.jackpot_value(tile);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), std::begin(w.jackpot)));
    const Result<std::vector<std::uint8_t>> proof =
        host::hit_proof(mining_pack(), session.handle(), job, tile, key);
    ASSERT_TRUE(proof.has_value()) << proof.error().message();
    const host::Verdict verdict = verifier().verify(job.header, *proof, kCert);
    EXPECT_TRUE(verdict.accepted()) << verdict.message;
  }

  TestSession session{pack()};
};

// The hit is found by the host's CPU miner here; the pack contributes the A-row opening.
TEST_F(OpenedProofs, AnOpeningOfGeneratedMatricesMakesAnAcceptedProofAndAChangedByteARejectedOne) {
  const std::uint32_t work_index = 3;
  const HostJob h = host_job(work_index);
  configure(h.job);
  const Result<host::CpuMiner> miner = host::CpuMiner::prepare(h.job, kCert);
  ASSERT_TRUE(miner.has_value()) << miner.error().message();
  const host::SearchResult hit = miner->search({});
  ASSERT_TRUE(hit.found.has_value());
  const host::Tile tile = hit.found->tile;

  const Result<std::vector<std::uint8_t>> proof =
      host::hit_proof(mining_pack(), session.handle(), h.job, tile, work_index);
  ASSERT_TRUE(proof.has_value()) << proof.error().message();
  const host::Verdict verdict = verifier().verify(h.job.header, *proof, kCert);
  EXPECT_TRUE(verdict.accepted()) << verdict.message;

  // The opening of the tile's rows as the pack exports it makes the same proof.
  const std::vector<std::uint8_t> opening = export_rows(tile, work_index);
  const Result<std::vector<std::uint8_t>> same = host::proof_with_opening(h.job, tile, opening);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same, *proof);

  // A byte of an opened chunk, of the root and of a sibling of the membership proof.
  const std::size_t proof_at = 32 + kTileRows * (kK + 4);
  for (const std::size_t at : {proof_at + 56 + 4 + 17, proof_at + 24 + 5, opening.size() - 3}) {
    std::vector<std::uint8_t> changed = opening;
    changed[at] ^= 0x01;
    const Result<std::vector<std::uint8_t>> bad = host::proof_with_opening(h.job, tile, changed);
    ASSERT_TRUE(bad.has_value()) << bad.error().message();
    const host::Verdict rejected = verifier().verify(h.job.header, *bad, kCert);
    EXPECT_EQ(rejected.status, VERIFY_REJECTED) << "byte " << at << ": " << rejected.message;
  }
}

TEST_F(OpenedProofs, AnOpeningOfCallerMatricesMakesAnAcceptedProof) {
  const HostJob h = host_job(8);
  configure(h.job);
  const Result<host::CpuMiner> miner = host::CpuMiner::prepare(h.job, kCert);
  ASSERT_TRUE(miner.has_value());
  const DerivedJob& keys = miner->derived();
  ASSERT_EQ(pack().set_matrices(session.handle(), h.matrices.a.data(), h.matrices.bt.data(), kM,
                                kN, kK, keys.a_noise_key.data(), keys.bt_noise_key.data()),
            TVX_OK);
  const host::SearchResult hit = miner->search({});
  ASSERT_TRUE(hit.found.has_value());
  const Result<std::vector<std::uint8_t>> proof =
      host::hit_proof(mining_pack(), session.handle(), h.job, hit.found->tile, 0);
  ASSERT_TRUE(proof.has_value()) << proof.error().message();
  const host::Verdict verdict = verifier().verify(h.job.header, *proof, kCert);
  EXPECT_TRUE(verdict.accepted()) << verdict.message;
}

// Every trigger of a generated-matrix job carries its work index: the witness of that index is
// the oldest trigger, the one the next pop hands out with its tile.
TEST_F(OpenedProofs, APackHitOnGeneratedMatricesIsProvedFromItsWitnessAndOpening) {
  const std::uint32_t work_index = 6;
  const HostJob h = host_job(work_index);
  configure(h.job);
  tvx_job_desc desc = make_job(kConfigId, work_index, 1, 4);
  desc.batch_tiles = 256;
  mine(desc);
  const std::optional<tvx_trigger_witness> w = witness(work_index);
  ASSERT_TRUE(w.has_value()) << "no hit";
  const std::optional<tvx_trigger> hit = pop();
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->work_index, work_index);
  EXPECT_TRUE(std::equal(std::begin(w->msg), std::end(w->msg), std::begin(hit->msg)));
  const Result<host::CpuMiner> miner = host::CpuMiner::prepare(h.job, kCert);
  ASSERT_TRUE(miner.has_value());
  prove_hit(h.job, *miner, {.t_rows = hit->row_origin, .t_cols = hit->col_origin}, *w, work_index);
}

// With caller matrices the work index names the tile, as the host's own scan order does: the
// host asks for the witnesses of the job's indices and proves the first that hit.
TEST_F(OpenedProofs, APackHitOnCallerMatricesIsProvedFromItsWitnessAndOpening) {
  const HostJob h = host_job(1);
  configure(h.job);
  const Result<host::CpuMiner> miner = host::CpuMiner::prepare(h.job, kCert);
  ASSERT_TRUE(miner.has_value());
  const DerivedJob& keys = miner->derived();
  ASSERT_EQ(pack().set_matrices(session.handle(), h.matrices.a.data(), h.matrices.bt.data(), kM,
                                kN, kK, keys.a_noise_key.data(), keys.bt_noise_key.data()),
            TVX_OK);
  const std::uint32_t first = 100, count = 256;
  mine(make_job(kConfigId, first, count, 4));
  for (std::uint32_t g = first; g < first + count; ++g) {
    const std::optional<tvx_trigger_witness> w = witness(g);
    if (!w) continue;
    prove_hit(h.job, *miner, miner->tile_at(g % miner->tile_count()), *w, 0);
    return;
  }
  FAIL() << "no hit among " << count << " tiles";
}

// After a rotation both buffer sets mine the new A: jobs on set 1 and on set 0 give the tile
// messages of the expanded A with the installed B and keys.
TEST_F(OpenedProofs, MiningAfterARotationUsesTheNewAOnBothSets) {
  const b3::Bytes32 seed = {9, 8, 7};
  std::vector<std::int8_t> rotated(std::size_t(kM) * kK);
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, seed.data());
  blake3_hasher_finalize(&hasher, reinterpret_cast<std::uint8_t*>(rotated.data()), rotated.size());
  for (std::int8_t& v : rotated) v = std::int8_t((std::uint8_t(v) & 63) - 32);

  HostJob h = host_job(2);
  host::Job rotated_job = h.job;
  rotated_job.a = rotated;
  const Result<host::CpuMiner> miner = host::CpuMiner::prepare(rotated_job, kCert);
  ASSERT_TRUE(miner.has_value());
  tvx_session_config config = session_config(h.job);
  std::fill(std::begin(config.target), std::end(config.target), 0xFFFFFFFFu);  // every tile hits
  ASSERT_EQ(pack().table.session_configure(session.handle(), &config), TVX_OK);
  const DerivedJob& keys = miner->derived();
  ASSERT_EQ(pack().set_matrices(session.handle(), h.matrices.a.data(), h.matrices.bt.data(), kM,
                                kN, kK, keys.a_noise_key.data(), keys.bt_noise_key.data()),
            TVX_OK);
  std::uint8_t root[32];
  ASSERT_EQ(pack().rotate_a(session.handle(), seed.data(), seed.data(), root), TVX_OK);

  for (const std::uint32_t first : {0u, 40u}) {  // job ids 1 and 2: sets 1 and 0
    mine(make_job(kConfigId, first, 4, 1));
    int hits = 0;
    while (const std::optional<tvx_trigger> hit = pop()) {
      const TileMessage msg =
          miner->tile_message({.t_rows = hit->row_origin, .t_cols = hit->col_origin});
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), std::begin(hit->msg))) << "first " << first;
      ++hits;
    }
    EXPECT_EQ(hits, 4) << "first " << first;
  }
}

}  // namespace
}  // namespace tvx::pack_test
