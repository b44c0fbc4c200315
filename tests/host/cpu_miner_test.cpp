// The CPU miner against an independent reading of the job: tile positions from the verifier's
// pattern rule, jackpot values recomputed tile by tile from the core pieces, and the first hit
// in scan order found by enumerating every tile.
#include "host/cpu_miner.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <numeric>
#include <optional>
#include <random>

#include "host/generated_input.h"
#include "core/chunk_tree.h"
#include "core/jackpot.h"
#include "core/job_key.h"
#include "core/noise.h"
#include "core/pattern.h"
#include "core/tile_message.h"
#include "moe_inputs.h"

namespace {

using tvx::PeriodicPattern;
using tvx::host::CpuMiner;
using tvx::host::Job;
using tvx::host::SearchOptions;
using tvx::host::SearchResult;
using tvx::host::Tile;

// Takes offsets counted from 0 and gives their periodic form; a list that decompose refuses is
// reported with its error text.
PeriodicPattern pattern_of(std::vector<uint32_t> indices) {
  auto p = tvx::decompose(indices);
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

// Where the verifier reads a placed pattern back as itself at that offset.
std::vector<uint32_t> admissible_origins(const PeriodicPattern& p, uint32_t dimension) {
  // Slides the pattern over each offset t and keeps t only if the placed indices read back as the
  // same pattern at the same offset. Fitting is not enough: {0, 1, 4, 5} fits a dimension of 40 at
  // 35 offsets (0 to 34), yet small_job counts on just 10 of them being origins.
  std::vector<uint32_t> out;
  const std::vector<uint32_t> offsets = tvx::expand(p);
  for (uint32_t t = 0; t < dimension; ++t) {
    std::vector<uint32_t> placed;
    for (uint32_t i : offsets) placed.push_back(t + i);
    // The last placed index stands for the tile's far edge. Once it leaves the dimension every
    // larger t would too, so the scan ends here instead of skipping one offset.
    if (placed.back() >= dimension) break;
    const auto read = tvx::pattern_from_indices(placed);
    if (read && read->pattern == p && read->offset == t) out.push_back(t);
  }
  return out;
}

TEST(TileOrigins, AreTheOffsetsTheVerifierReadsBack) {
  const std::vector<std::vector<uint32_t>> lists = {
      {0},
      {0, 1, 2, 3, 4, 5, 6, 7},
      {0, 1, 4, 5},
      {0, 2},
      {0, 1, 2, 12, 13, 14},
      {0, 3, 6, 9, 48, 51, 54, 57, 96, 99, 102, 105},
      {0, 1, 8, 9, 64, 65, 72, 73},
  };
  // The dimension of 150 leaves room to move even the widest list: its last offset is 105, so t
  // runs from 0 to 44.
  for (const auto& list : lists) {
    const PeriodicPattern p = pattern_of(list);
    SCOPED_TRACE(testing::PrintToString(list));
    EXPECT_EQ(tvx::tile_origins(p, 150), admissible_origins(p, 150));
  }
  // A pattern wider than the dimension has no origin.
  EXPECT_TRUE(tvx::tile_origins(pattern_of({0, 1, 2, 3}), 3).empty());
}

// The job's a and bt are views into the buffers held by matrices, so both are kept in one struct
// that must outlive every use of the job.
struct SmallJob {
  tvx::host::GeneratedMatrices matrices;
  Job job;
};

// 10 x 10 tiles of 4 x 2 cells, few enough to enumerate.
SmallJob small_job(uint32_t bits) {
  constexpr uint32_t m = 40, n = 20, k = 1024;
  SmallJob s;
  s.matrices = tvx::host::generated_matrices(5, 1, m, n, k);
  s.job.header.version = 7;
  s.job.header.time = 123456;
  s.job.header.bits = bits;
  s.job.config = {.rows_pattern = pattern_of({0, 1, 4, 5}),
                  .cols_pattern = pattern_of({0, 2}),
                  .k = k,
                  .noise_rank = 32,
                  .moe = std::nullopt};
  s.job.m = m;
  s.job.n = n;
  s.job.a = s.matrices.a;
  s.job.bt = s.matrices.bt;
  return s;
}

// The jackpot value of one tile from the definition's pieces: keys from the commitments,
// noise for the tile's own rows only, the portable kernel.
// With mixture of experts the routing commitment and end offsets enter the A key, the tile's
// A rows are the tokens at its segment positions and its B^T rows the expert's.
class ReferenceTiles {
 public:
  // The order is fixed by the keying: the job key comes first, the matrix and routing commitments
  // are made under it, and the noise keys are derived from those commitments together with m and
  // n. Certificate version 3 is passed on as a flag, and a job without experts passes a null
  // routing pointer.
  ReferenceTiles(const Job& job, uint32_t cert) : job_(job) {
    const tvx::b3::Bytes32 key = tvx::job_key(job.header, job.config);
    std::optional<tvx::MoeNoiseData> routing;
    if (job.moe) {
      const std::vector<uint32_t> table(job.moe->table.begin(), job.moe->table.end());
      routing = tvx::MoeNoiseData{job.moe->end_offsets,
                                  tvx::commit(key, tvx::test::table_bytes(table))};
    }
    keys_ = tvx::noise_keys(key, tvx::commit(key, tvx::host::matrix_bytes(job.a)),
                            tvx::commit(key, tvx::host::matrix_bytes(job.bt)), job.m, job.n,
                            cert == 3, routing ? &*routing : nullptr);
  }

  // Recomputes one tile on its own: pattern offsets become matrix rows, each side gets its strips
  // and noise, and the tile message made from them is hashed under the A noise key. The portable
  // kernel is requested explicitly, so the expected value does not depend on a vector kernel.
  tvx::b3::Bytes32 value(const Tile& tile) const {
    const tvx::MiningConfig& c = job_.config;
    // Positions after the last whole multiple of noise_rank are left out of the tile; with k 1024
    // and rank 32 nothing is dropped.
    const uint64_t L = c.k - c.k % c.noise_rank;
    std::vector<uint64_t> a_rows, bt_rows;
    for (uint32_t i : tvx::expand(c.rows_pattern)) a_rows.push_back(tile.t_rows + i);
    for (uint32_t i : tvx::expand(c.cols_pattern)) bt_rows.push_back(tile.t_cols + i);
    if (job_.moe) {
      const uint32_t x = job_.moe->expert;
      // End offsets are cumulative, so an expert starts where the previous one ends. With ends
      // {150, 313, 320}, expert 2 starts at 313 and its segment position 4 reads table[317].
      const uint32_t start = x == 0 ? 0 : job_.moe->end_offsets[x - 1];
      for (uint64_t& row : a_rows) row = job_.moe->table[start + row];
      // Each expert owns n consecutive B^T rows. With n = 8, column origin 0 of expert 1 is row 8.
      for (uint64_t& row : bt_rows) row += uint64_t(x) * job_.n;
    }
    // The rows must already be mapped to tokens and expert rows here, because side() uses the same
    // numbers to pick matrix strips and to derive the noise factors.
    Side a = side(job_.a, a_rows, keys_.a, tvx::kANoiseLabel);
    Side b = side(job_.bt, bt_rows, keys_.bt, tvx::kBtNoiseLabel);
    const tvx::TileMessage msg = tvx::tile_message(a.strips, b.strips, a.noise, b.noise, L,
                                                   c.noise_rank, tvx::SimdLevel::kPortable);
    return tvx::jackpot_value(msg, keys_.a);
  }

  // Must match the miner's own work figure, since the target is scaled by it. The 4 x 2 tile of
  // small_job over 1024 positions gives 8192.
  uint64_t work() const {
    const tvx::MiningConfig& c = job_.config;
    return uint64_t(c.rows_pattern.size()) * c.cols_pattern.size() * (c.k - c.k % c.noise_rank);
  }

 private:
  // The noise views point into noise_bytes of the same object. Moving a Side keeps that buffer,
  // but a copy's views would still refer to the source.
  struct Side {
    std::vector<int8_t> noise_bytes;
    std::vector<tvx::StripView> strips, noise;
  };

  Side side(std::span<const int8_t> matrix, const std::vector<uint64_t>& rows,
            const tvx::b3::Bytes32& key, const tvx::b3::Bytes32& label) const {
    const uint32_t k = job_.config.k;
    Side s;
    s.noise_bytes = tvx::noise_strips(tvx::factor_rows(key, label, job_.config.noise_rank, rows),
                                      tvx::column_pairs(key, label, job_.config.noise_rank, k));
    // Strips are found by matrix row, noise by position in the list, because noise_bytes holds
    // only this tile's rows. For rows {2, 3, 6, 7}, i = 2 takes matrix bytes from 6144 and noise
    // bytes from 2048.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      s.strips.push_back(matrix.subspan(rows[i] * k, k));
      s.noise.push_back(std::span<const int8_t>(s.noise_bytes).subspan(i * k, k));
    }
    return s;
  }

  Job job_;
  tvx::NoiseKeys keys_;
};

// From "every tile" through roughly 1/8, 1/16, 1/64 and 1/128 of them to none.
constexpr uint32_t kBitsTable[] = {0x2100ffff, 0x1f00ffff, 0x1e7fffff,
                                   0x1e1fffff, 0x1e0fffff, 0x03000001};

// Collected over several calls, so that a test can show its targets reached both a hit beyond the
// first two tiles and a scan with no hit.
struct Coverage {
  bool later_hit = false;
  bool none = false;
};

// Every tile of the job enumerated in scan order (column origins outermost) against the
// reference, for each target of kBitsTable.
void expect_first_hits(const Job& job, uint32_t row_space, uint32_t cert, std::size_t tiles,
                       Coverage& seen) {
  const ReferenceTiles reference(job, cert);
  const auto rows = admissible_origins(job.config.rows_pattern, row_space);
  const auto cols = admissible_origins(job.config.cols_pattern, job.n);
  // Pins the size of the enumeration, so a mistake in the origins cannot quietly shrink the
  // comparison.
  ASSERT_EQ(rows.size() * cols.size(), tiles);

  std::vector<Tile> order;
  std::vector<tvx::U256> values;
  // With 10 row origins, index 10 is the first row origin at the second column origin. Swapping
  // the loops would change which hit counts as first.
  for (uint32_t c : cols) {
    for (uint32_t r : rows) {
      order.push_back({r, c});
      values.push_back(tvx::u256_from_le(reference.value(order.back())));
    }
  }
  const auto miner = CpuMiner::prepare(job, cert);
  ASSERT_TRUE(miner) << miner.error().message();
  EXPECT_EQ(miner->work(), reference.work());

  for (uint32_t bits : kBitsTable) {
    SCOPED_TRACE(testing::Message() << "cert " << cert << " bits " << std::hex << bits);
    // Only the target changes between rounds. The tile values were computed once from the job's
    // own header, so a search with other bits must leave the keys alone.
    const tvx::U256 target = tvx::work_target(bits, reference.work());
    std::size_t first = 0;
    while (first < values.size() && values[first] > target) ++first;

    const SearchResult got = miner->search({.bits = bits});
    if (first == values.size()) {
      seen.none = true;
      EXPECT_FALSE(got.found);
      EXPECT_EQ(got.tiles_searched, values.size());
      continue;
    }
    // Index 1 does not count: the first hit has to lie past at least two misses.
    seen.later_hit |= first >= 2;
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.found->index, first);
    EXPECT_EQ(got.found->tile, order[first]);
    // Indices start at 0 and the hit itself is counted, so a hit at index 4 means 5 tiles
    // searched.
    EXPECT_EQ(got.tiles_searched, first + 1);
    EXPECT_EQ(tvx::u256_from_le(got.found->jackpot_value), values[first]);
    EXPECT_EQ(got.found->jackpot_value,
              tvx::jackpot_value(got.found->msg, miner->derived().a_noise_key));
  }
}

TEST(CpuMiner, FindsTheFirstTileInScanOrderThatMeetsTheTarget) {
  Coverage seen;
  for (uint32_t cert : {1u, 3u}) {
    const SmallJob s = small_job(0x1d00ffff);
    expect_first_hits(s.job, s.job.m, cert, 100, seen);
  }
  EXPECT_TRUE(seen.later_hit) << "no target in the table put the first hit past tile 1";
  EXPECT_TRUE(seen.none) << "no target in the table was missed by every tile";
}

// Expert 1's segment of 160 positions gives 20 row origins, its 8 B^T rows 2 column origins.
TEST(CpuMiner, MoETilesAreTheExpertsAndMeetTheTargetWhereTheReferenceSays) {
  Coverage seen;
  for (uint32_t cert : {2u, 3u}) {
    const tvx::test::MoeInput in = tvx::test::boundary_moe_input(1);
    // The row space is the expert's segment length, not job.m: 20 row origins times 2 column
    // origins make the 40 tiles.
    expect_first_hits(in.job(), 160, cert, 40, seen);
  }
  EXPECT_TRUE(seen.later_hit) << "no target in the table put the first hit past tile 1";
  EXPECT_TRUE(seen.none) << "no target in the table was missed by every tile";
}

TEST(CpuMiner, HeaderBitsAreTheDefaultTargetAndMaxTilesStopsTheScan) {
  const SmallJob s = small_job(0x1f00ffff);
  const auto miner = CpuMiner::prepare(s.job, 1);
  ASSERT_TRUE(miner);
  const SearchResult by_header = miner->search({});
  const SearchResult by_bits = miner->search({.bits = 0x1f00ffff});
  ASSERT_TRUE(by_header.found);
  ASSERT_TRUE(by_bits.found);
  EXPECT_EQ(by_header.found->index, by_bits.found->index);
  // The cut below needs at least one tile ahead of the hit.
  ASSERT_GT(by_header.found->index, 0u);

  const uint64_t before_hit = by_header.found->index;
  // The limit equals the hit's index, so the scan stops just short of it: for a hit at index 5,
  // tiles 0 to 4 are searched.
  const SearchResult cut = miner->search({.max_tiles = before_hit});
  EXPECT_FALSE(cut.found);
  EXPECT_EQ(cut.tiles_searched, before_hit);
}

TEST(CpuMiner, AnswerDoesNotDependOnThreadsOrBatches) {
  const SmallJob s = small_job(0x1e7fffff);
  const auto miner = CpuMiner::prepare(s.job, 2);
  ASSERT_TRUE(miner);
  const SearchResult pooled = miner->search({});
  ASSERT_TRUE(pooled.found);

  std::vector<uint64_t> progress;
  const SearchResult batched =
      miner->search({.batch_tiles = 3, .progress = [&](uint64_t n) { progress.push_back(n); }});
  ASSERT_TRUE(batched.found);
  EXPECT_EQ(batched.found->index, pooled.found->index);
  EXPECT_EQ(batched.found->jackpot_value, pooled.found->jackpot_value);
  // One call per batch before the hit's batch, each with the tiles so far.
  std::vector<uint64_t> expected;
  // A hit at index 7 lies in the batch of tiles 6 to 8, so the calls are 3 and 6. A hit at index 5
  // gives only 3, because its own batch reports nothing.
  for (uint64_t n = 3; n <= pooled.found->index; n += 3) expected.push_back(n);
  EXPECT_EQ(progress, expected);

  // The limit holds until the end of the test, so it applies to the last search only.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const SearchResult serial = miner->search({.batch_tiles = 1});
  ASSERT_TRUE(serial.found);
  EXPECT_EQ(serial.found->index, pooled.found->index);
}

// A search asked to stop ends after the batch it was asked in, with the tiles so far.
TEST(CpuMiner, AStopEndsTheSearchBetweenBatches) {
  const SmallJob s = small_job(0x03000001);  // a target no tile meets
  const auto miner = CpuMiner::prepare(s.job, 2);
  ASSERT_TRUE(miner);
  ASSERT_GT(miner->tile_count(), 6u);
  uint64_t asked = 0;
  const SearchResult stopped =
      miner->search({.batch_tiles = 3, .stop = [&] { return ++asked == 2; }});
  EXPECT_FALSE(stopped.found);
  EXPECT_EQ(stopped.tiles_searched, 6u);
  EXPECT_EQ(asked, 2u);
}

TEST(CpuMiner, RefusesJobsThatCannotYieldProofs) {
  struct Bad {
    const char* name;
    std::function<void(Job&, uint32_t&)> bend;
    std::string message;
  };
  // Expert 2 holds 10 tokens, room for a tile of 8 rows; moving expert 1's end leaves it 7.
  const tvx::test::MoeInput moe = tvx::test::boundary_moe_input(2);
  const std::vector<uint32_t> shrunk_offsets = {150, 313, 320};
  const Bad cases[] = {
      {"cert 0", [](Job&, uint32_t& c) { c = 0; }, "certificate version 0 is not 1, 2 or 3"},
      {"cert 4", [](Job&, uint32_t& c) { c = 4; }, "certificate version 4 is not 1, 2 or 3"},
      // Indices 0..3 written as two levels: the verifier reads them back as one.
      {"non-canonical rows", [](Job& j, uint32_t&) { j.config.rows_pattern = {1, 2, 2, 2, 4, 1}; },
       "the rows pattern is not the canonical form of its indices; proofs would not verify"},
      {"stride below the inner span",
       [](Job& j, uint32_t&) { j.config.cols_pattern = {2, 2, 3, 2, 6, 1}; },
       "the columns pattern is not the canonical form of its indices; proofs would not verify"},
      {"rank above k", [](Job& j, uint32_t&) { j.config.noise_rank = 2048; },
       "noise_rank 2048 exceeds k 1024: no position enters the tile"},
      {"matrix too small",
       [](Job& j, uint32_t&) {
         // The row count and the A view shrink together; otherwise the sizes would disagree and
         // the case would no longer be just about a tile that does not fit.
         j.m = 5;
         j.a = j.a.first(5 * 1024);
       },
       "no tile fits: the patterns span 6 rows and 3 columns of 5 x 20"},
      {"short B^T", [](Job& j, uint32_t&) { j.bt = j.bt.first(100); },
       "B^T holds 100 bytes, not n*k = 20*1024"},
      {"MoE under version 1", [&](Job& j, uint32_t&) { j = moe.job(); },
       "mixture-of-experts work needs certificate version 2 or 3"},
      {"expert segment too small",
       [&](Job& j, uint32_t& c) {
         j = moe.job();
         j.moe->end_offsets = shrunk_offsets;
         // The shared default of version 1 would be refused for expert work, as in the case above,
         // before this message could be seen.
         c = 2;
       },
       "no tile fits: the patterns span 8 rows and 4 columns of 7 x 8"},
  };
  const SmallJob s = small_job(0x1d00ffff);
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    // Each case bends a fresh copy of a valid job under version 1, so no change carries over to
    // the next one.
    Job job = s.job;
    uint32_t cert = 1;
    bad.bend(job, cert);
    const auto miner = CpuMiner::prepare(job, cert);
    ASSERT_FALSE(miner);
    EXPECT_EQ(miner.error().message(), bad.message);
  }
}

}  // namespace
