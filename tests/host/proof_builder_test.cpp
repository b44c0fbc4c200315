// Built proofs against the core's own reading of a membership proof: the leaves and siblings
// give back the commitment, every strip byte is covered, and nothing else is opened. With
// mixture of experts the same holds for the routing table, and the tile's rows follow it.
#include "host/proof_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>

#include "core/chunk_tree.h"
#include "core/job_key.h"
#include "core/membership_proof.h"
#include "moe_inputs.h"

namespace {

using tvx::MerkleProof;
using tvx::MiningConfig;
using tvx::PeriodicPattern;
using tvx::PlainProof;
using tvx::host::Job;
using tvx::host::Tile;

// Draws int and narrows, because the standard distribution is not defined for 8-bit types. Both
// bounds are included, so values run from -64 to 64.
std::vector<int8_t> random_matrix(std::mt19937_64& rng, std::size_t bytes) {
  std::uniform_int_distribution<int> d(-64, 64);
  std::vector<int8_t> out(bytes);
  for (int8_t& v : out) v = int8_t(d(rng));
  return out;
}

// A valid pattern of up to three levels with small strides and counts.
PeriodicPattern random_pattern(std::mt19937_64& rng) {
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  PeriodicPattern p;
  p.stride0 = pick(1, 3);
  p.count0 = pick(1, 4);
  // Each outer stride is at least the full span of the level below, so copies of the inner level
  // never overlap and the indices stay distinct and ascending. With stride0 = 2 and count0 = 3 the
  // inner level is 0, 2, 4 and stride1 is 6, 12 or 18.
  p.stride1 = p.stride0 * p.count0 * pick(1, 3);
  p.count1 = pick(1, 3);
  p.stride2 = p.stride1 * p.count1 * pick(1, 2);
  p.count2 = pick(1, 2);
  return p;
}

// The salt only shifts the previous block hash; the Merkle root and the time stay zero.
BlockHeaderParams header_with(uint32_t bits, uint8_t salt) {
  BlockHeaderParams h{};
  h.version = 2;
  for (int i = 0; i < 32; ++i) h.prev_block_hash[i] = uint8_t(salt + i);
  h.bits = bits;
  return h;
}

// Owns the matrices that the Job from job() merely views, so a Case has to stay alive as long as
// any job made from it.
struct Case {
  MiningConfig config;
  uint32_t m, n;
  std::vector<int8_t> a, bt;
  Tile tile;

  Job job() const {
    return {.header = header_with(0x1d00ffff, 3),
            .config = config,
            .m = m,
            .n = n,
            .a = a,
            .bt = bt,
            .moe = std::nullopt};
  }
};

// Rows of whole chunks, of whole blocks and of any length, so rows start anywhere in a chunk,
// strips end on and off chunk edges and the last chunk is padded; ranks that divide k and
// ranks that leave row tails outside the strips.
Case random_case(std::mt19937_64& rng) {
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  Case c;
  c.config.rows_pattern = random_pattern(rng);
  c.config.cols_pattern = random_pattern(rng);
  // One of three kinds of row length: whole 1024-byte chunks, whole 64-byte blocks, or any length
  // up to 2600.
  const uint32_t ks[] = {pick(1, 3) * 1024, pick(1, 40) * 64, pick(1, 2600)};
  c.config.k = ks[pick(0, 2)];
  // Either a power of two or any rank, but never above k, so the strip of k - k % rank bytes is
  // never empty. k = 1600 with rank 512 leaves a strip of 1536 bytes and a tail of 64.
  c.config.noise_rank =
      uint16_t(pick(0, 1) ? uint32_t(std::bit_floor(pick(1, c.config.k))) : pick(1, c.config.k));
  // One to six rows more than the pattern reaches, which leaves room to move the tile.
  c.m = uint32_t(c.config.rows_pattern.max_index()) + pick(1, 6);
  c.n = uint32_t(c.config.cols_pattern.max_index()) + pick(1, 6);
  c.a = random_matrix(rng, std::size_t(c.m) * c.config.k);
  c.bt = random_matrix(rng, std::size_t(c.n) * c.config.k);
  // The upper bound puts the pattern's last index on the last row at most: with a largest index of
  // 20 and m = 23, t_rows is 0..2 and the lowest row reached is 22.
  c.tile = {.t_rows = pick(0, c.m - 1 - uint32_t(c.config.rows_pattern.max_index())),
            .t_cols = pick(0, c.n - 1 - uint32_t(c.config.cols_pattern.max_index()))};
  return c;
}

// Widens before adding, to match the 64-bit row indices of a proof.
std::vector<uint64_t> placed(const PeriodicPattern& p, uint32_t origin) {
  std::vector<uint64_t> out;
  for (uint32_t i : tvx::expand(p)) out.push_back(uint64_t(origin) + i);
  return out;
}

// The opened chunks are exactly those holding a strip byte, and with the siblings they give
// back the commitment of the whole matrix.
void check_matrix_proof(const tvx::MatrixMerkleProof& mp, std::span<const int8_t> matrix,
                        const tvx::b3::Bytes32& key, uint64_t k, uint64_t L) {
  const MerkleProof& proof = mp.merkle_proof;
  const auto stream = tvx::host::matrix_bytes(matrix);
  // Computed from the whole matrix with the core's own function, so the builder's root is held
  // against a value it had no part in.
  const tvx::b3::Bytes32 commitment = tvx::commit(key, stream);
  EXPECT_EQ(proof.root, commitment);
  EXPECT_EQ(proof.num_leaves, tvx::leaf_count(stream.size()));
  ASSERT_EQ(proof.leaves.size(), proof.leaf_indices.size());
  // Looks for a neighbouring pair where the left is not smaller than the right; reaching the end
  // means there is none. {1, 3, 3} would stop at the first 3, so duplicates fail as well as
  // disorder.
  EXPECT_EQ(std::adjacent_find(proof.leaf_indices.begin(), proof.leaf_indices.end(),
                               std::greater_equal<uint64_t>()),
            proof.leaf_indices.end())
      << "leaf indices must be strictly increasing";
  // An empty strip opens no chunk, which leaves no leaf to rebuild the root from.
  if (L > 0) {
    EXPECT_EQ(tvx::proof_root(proof, key), commitment);
  }

  for (uint64_t row : mp.row_indices) {
    // Row r starts at byte r*k of the stream, and only its first L bytes must be readable from the
    // proof; the tail may lie in chunks that stay closed.
    const auto strip = tvx::extract(proof, row * k, L);
    ASSERT_TRUE(strip) << "row " << row << ": " << strip.error().message();
    EXPECT_TRUE(std::equal(strip->begin(), strip->end(), stream.begin() + row * k));
  }
  for (uint64_t chunk : proof.leaf_indices) {
    bool holds_strip_byte = false;
    for (uint64_t row : mp.row_indices) {
      // Overlap of two half-open ranges, the chunk's 1024 bytes and the row's strip. With k = 1600
      // and L = 1536, row 1 covers [1600, 3136): chunk 3 starts at 3072 and overlaps, chunk 0 ends
      // at 1024 and does not.
      holds_strip_byte |= row * k < (chunk + 1) * 1024 && chunk * 1024 < row * k + L;
    }
    EXPECT_TRUE(holds_strip_byte) << "chunk " << chunk << " holds no strip byte";
  }
}

TEST(ProofBuilder, OpensExactlyTheStripChunksAndReproducesTheCommitments) {
  // A fixed seed repeats the same draws on each run, so the round number in the trace is enough to
  // find a failing case again.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const Case c = random_case(rng);
    const Job job = c.job();
    const auto built = tvx::host::build_plain_proof(job, c.tile);
    ASSERT_TRUE(built) << built.error().message();
    const PlainProof& p = *built;
    EXPECT_EQ(p.m, c.m);
    EXPECT_EQ(p.n, c.n);
    EXPECT_EQ(p.k, c.config.k);
    EXPECT_EQ(p.noise_rank, c.config.noise_rank);
    EXPECT_FALSE(p.moe);
    EXPECT_EQ(p.a_proof.row_indices, placed(c.config.rows_pattern, c.tile.t_rows));
    EXPECT_EQ(p.bt_proof.row_indices, placed(c.config.cols_pattern, c.tile.t_cols));

    // Derived again from the header and configuration, the two things that bind a commitment to
    // its job.
    const tvx::b3::Bytes32 key = tvx::job_key(job.header, c.config);
    // The strip is the longest prefix of a row that is a multiple of the rank.
    const uint64_t L = c.config.k - c.config.k % c.config.noise_rank;
    check_matrix_proof(p.a_proof, c.a, key, c.config.k, L);
    check_matrix_proof(p.bt_proof, c.bt, key, c.config.k, L);
  }
}

TEST(ProofBuilder, CommitmentsMoveWithTheHeader) {
  std::mt19937_64 rng(7);
  const Case c = random_case(rng);
  Job job = c.job();
  const PlainProof first = *tvx::host::build_plain_proof(job, c.tile);
  // The time is part of the header that the job key is derived from, so both roots must change
  // although no matrix byte does.
  job.header.time += 1;
  const PlainProof second = *tvx::host::build_plain_proof(job, c.tile);
  EXPECT_NE(first.a_proof.merkle_proof.root, second.a_proof.merkle_proof.root);
  EXPECT_NE(first.bt_proof.merkle_proof.root, second.bt_proof.merkle_proof.root);
  // Leaves are the raw matrix bytes and do not depend on the key; only the hashes above them do.
  EXPECT_EQ(first.a_proof.merkle_proof.leaves, second.a_proof.merkle_proof.leaves);
}

TEST(ProofBuilder, TileChunksOfStraddlingRows) {
  // Rows of 1600 bytes with a 1536-byte prefix: row 0 needs [0, 1536), chunks 0-1; row 1
  // [1600, 3136), chunks 1-3; row 2 [3200, 4736), chunks 3-4. Chunk 2 holds only row 1.
  const std::vector<uint64_t> rows02 = {0, 2};
  EXPECT_EQ(tvx::host::tile_chunks(rows02, 1600, 1536), (std::vector<uint64_t>{0, 1, 3, 4}));
  const std::vector<uint64_t> rows1 = {1};
  EXPECT_EQ(tvx::host::tile_chunks(rows1, 1600, 1536), (std::vector<uint64_t>{1, 2, 3}));
  // A zero-length prefix reads nothing, so it needs no chunk even though a row is named.
  EXPECT_TRUE(tvx::host::tile_chunks(rows1, 1600, 0).empty());
}

TEST(ProofBuilder, RefusesJobsItCannotOpen) {
  std::mt19937_64 rng(11);
  const Case base = random_case(rng);
  // One byte short of A. It is declared out here because the job only views it and it must last
  // until the build.
  const std::vector<int8_t> short_matrix(base.a.size() - 1);
  struct Bad {
    const char* name;
    std::function<void(Job&, Tile&)> bend;
    // Only the start is compared, since the rest of some messages carries numbers from the random
    // case.
    std::string message_start;
  };
  // A tile origin equal to m or n puts the very first index one past the last row. The pattern
  // cases count indices as the product of the three counts: a zero count gives 0, and 256*256*256
  // gives 16777216.
  const Bad cases[] = {
      {"tile below A", [&](Job&, Tile& t) { t.t_rows = base.m; }, "tile row "},
      {"tile beyond B^T", [&](Job&, Tile& t) { t.t_cols = base.n; }, "tile row "},
      {"short A", [&](Job& j, Tile&) { j.a = short_matrix; }, "A holds "},
      {"short B^T", [&](Job& j, Tile&) { j.bt = j.bt.first(j.bt.size() - 1); }, "B^T holds "},
      {"rank 0", [](Job& j, Tile&) { j.config.noise_rank = 0; }, "noise_rank must be above 0"},
      {"k 0", [](Job& j, Tile&) { j.config.k = 0; }, "k must be above 0"},
      {"MoE configuration without routing",
       [](Job& j, Tile&) { j.config.moe = tvx::MoEConfig{2, 1}; },
       "a mixture-of-experts job needs both its configuration and its routing"},
      {"empty pattern", [](Job& j, Tile&) { j.config.rows_pattern.count1 = 0; },
       "rows pattern names 0 indices"},
      {"huge pattern",
       [](Job& j, Tile&) { j.config.cols_pattern = {1, 256, 256, 256, 65536, 256}; },
       "columns pattern names 16777216 indices"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    // Each case bends a fresh job and tile, so one fault cannot mask or cause another.
    Job job = base.job();
    Tile tile = base.tile;
    bad.bend(job, tile);
    const auto built = tvx::host::build_plain_proof(job, tile);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().message().starts_with(bad.message_start)) << built.error().message();
  }
}

// Each case names the routing rows its tile reads, worked out by hand from the segments.
TEST(ProofBuilder, MoETilesFollowTheRoutingAndOpenItsRows) {
  struct MoECase {
    const char* name;
    tvx::test::MoeInput input;
    Tile tile;
    std::vector<uint64_t> routing_rows;
  };
  // A routing row is 16 entries and the tile reads 8 in a run. Expert 1 starts at entry 150, so
  // position 16 reads entries 166..173, all in row 10 (160..175); position 8 reads 158..165, rows
  // 9 and 10; position 104 reads 254..261, rows 15 and 16. Expert 2 starts at 310 and reads
  // 310..317, in row 19.
  const MoECase cases[] = {
      {"expert 0 from entry 0", tvx::test::boundary_moe_input(0), {0, 0}, {0}},
      {"inside one routing row", tvx::test::boundary_moe_input(1), {16, 4}, {10}},
      {"across a 16-entry row", tvx::test::boundary_moe_input(1), {8, 0}, {9, 10}},
      {"across the chunk boundary", tvx::test::boundary_moe_input(1), {104, 4}, {15, 16}},
      {"last expert, last chunk", tvx::test::boundary_moe_input(2), {0, 0}, {19}},
  };
  for (const MoECase& c : cases) {
    SCOPED_TRACE(c.name);
    const tvx::test::MoeInput& in = c.input;
    const Job job = in.job();
    const auto built = tvx::host::build_plain_proof(job, c.tile);
    ASSERT_TRUE(built) << built.error().message();
    const PlainProof& p = *built;
    ASSERT_TRUE(p.moe);
    const tvx::MoEProofParams& moe = *p.moe;
    EXPECT_EQ(p.n, in.n);
    EXPECT_EQ(moe.e, in.end_offsets.size());
    EXPECT_EQ(moe.top_k, 2u);
    EXPECT_EQ(moe.expert_idx, in.expert);
    EXPECT_EQ(moe.routing_end_offsets, in.end_offsets);

    // Positions in the segment, the tokens there, and the expert's own B^T rows.
    const uint32_t start = in.segment_start();
    const std::vector<uint64_t> inner = placed(in.config.rows_pattern, c.tile.t_rows);
    EXPECT_EQ(moe.a_inner_indices, inner);
    std::vector<uint64_t> outer, global_cols;
    // The matrix row is the token found at the position, not the position itself: expert 2's
    // positions 0..7 hold tokens 150..157, so those rows of A are opened.
    for (uint64_t pos : inner) outer.push_back(in.table[start + pos]);
    for (uint64_t col : placed(in.config.cols_pattern, c.tile.t_cols)) {
      // Column indices of an expert are offset by the rows of the experts before it: expert 1 with
      // n = 8 and col 4 gives row 12.
      global_cols.push_back(uint64_t(in.expert) * in.n + col);
    }
    EXPECT_EQ(p.a_proof.row_indices, outer);
    EXPECT_EQ(p.bt_proof.row_indices, global_cols);

    const tvx::b3::Bytes32 key = tvx::job_key(job.header, in.config);
    // The strip is the whole row here, because 1024 is a multiple of the rank 32.
    check_matrix_proof(p.a_proof, in.a, key, in.config.k, in.config.k);
    check_matrix_proof(p.bt_proof, in.bt, key, in.config.k, in.config.k);

    // The routing opening gives back the routing commitment and holds exactly the chunks of
    // the rows the tile reads, each row as the table has it.
    const MerkleProof& routing = moe.routing_proof;
    const std::vector<uint8_t> stream = tvx::test::table_bytes(in.table);
    EXPECT_EQ(routing.num_leaves, tvx::leaf_count(stream.size()));
    // The routing table is committed under the same job key as the two matrices.
    EXPECT_EQ(routing.root, tvx::commit(key, stream));
    EXPECT_EQ(tvx::proof_root(routing, key), routing.root);
    std::vector<uint64_t> chunks;
    for (uint64_t row : c.routing_rows) {
      // 16 entries of 4 bytes make a row of 64 bytes, so row 10 starts at byte 640.
      const auto bytes = tvx::extract(routing, 64 * row, 64);
      ASSERT_TRUE(bytes) << "routing row " << row << ": " << bytes.error().message();
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), stream.begin() + 64 * row));
      // A chunk holds 16 routing rows. The rows are listed in ascending order, so comparing with
      // the last chunk is enough to drop repeats: rows {9, 10} give {0}, rows {15, 16} give {0,
      // 1}.
      if (chunks.empty() || chunks.back() != row / 16) chunks.push_back(row / 16);
    }
    EXPECT_EQ(routing.leaf_indices, chunks);
  }
}

TEST(ProofBuilder, RefusesMoEJobsItCannotOpen) {
  using tvx::test::MoeInput;
  struct Bad {
    const char* name;
    std::function<void(MoeInput&, Tile&)> bend;
    // Compared in full, as the boundary input is fixed and so are the numbers in each message.
    std::string message;
  };
  // Each bend changes one property of an input that builds otherwise. The sizes follow from m =
  // 160, top_k = 2, n = 8 and e = 3: dropping one entry leaves 319 of 320, and one expert's share
  // of B^T is 8*1024 = 8192 bytes of 24576.
  const Bad cases[] = {
      {"routing without configuration", [](MoeInput& in, Tile&) { in.config.moe.reset(); },
       "a mixture-of-experts job needs both its configuration and its routing"},
      {"no experts", [](MoeInput& in, Tile&) { in.config.moe->e = 0; },
       "a mixture-of-experts job needs e above 0"},
      {"expert beyond e", [](MoeInput& in, Tile&) { in.expert = 3; },
       "expert 3 is not one of the 3 experts"},
      {"short table", [](MoeInput& in, Tile&) { in.table.pop_back(); },
       "the routing table holds 319 entries, not m*top_k = 160*2"},
      {"missing end offset", [](MoeInput& in, Tile&) { in.end_offsets.pop_back(); },
       "2 routing end offsets for 3 experts"},
      {"decreasing end offsets", [](MoeInput& in, Tile&) { in.end_offsets = {150, 140, 320}; },
       "the routing end offsets must never decrease and end at the table's 320 entries"},
      {"end offsets short of the table", [](MoeInput& in, Tile&) { in.end_offsets[2] = 319; },
       "the routing end offsets must never decrease and end at the table's 320 entries"},
      {"token beyond A", [](MoeInput& in, Tile&) { in.table[5] = 160; },
       "routing entry 5 names token 160, beyond the 160 rows of A"},
      {"B^T of one expert", [](MoeInput& in, Tile&) { in.bt.resize(8 * 1024); },
       "B^T holds 8192 bytes, not n*e*k = 8*3*1024"},
      {"tile beyond the segment",
       [](MoeInput& in, Tile& t) {
         // Expert 2 has positions 0..9. A tile at 8 reads 8..15, so position 10 is the first one
         // refused.
         in.expert = 2;
         t.t_rows = 8;
       },
       "tile row 10 of the routing segment of expert 2 is beyond its 10 rows"},
      {"tile beyond the expert's rows", [](MoeInput&, Tile& t) { t.t_cols = 8; },
       "tile row 8 of B^T is beyond its 8 rows"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    MoeInput in = tvx::test::boundary_moe_input(1);
    // Columns 4..7 are the last that fit in n = 8, so the unbent tile is already at the edge.
    Tile tile{0, 4};
    bad.bend(in, tile);
    // The job is made after the bend, so that it carries the changed members and sizes.
    const auto built = tvx::host::build_plain_proof(in.job(), tile);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), bad.message);
  }
}

}  // namespace
