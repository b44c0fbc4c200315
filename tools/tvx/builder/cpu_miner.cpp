/*
 * Searches a job's tiles on the CPU for the lowest-numbered one whose jackpot value meets the
 * target. prepare() has to come first: it checks the job and computes the offsets, origins, keys
 * and full-matrix noise that the const methods then only read, which lets many threads share one
 * miner. search() walks tile numbers in batches, tile_at() turns a number into origins, and
 * tile_message() joins the matrix rows at those origins with their noise rows.
 */
#include "builder/cpu_miner.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>

#include "builder/tile_origins.h"
#include "core/fault.h"
#include "core/jackpot.h"
#include "core/job_key.h"
#include "core/noise.h"

namespace tvx::builder {

namespace {

// Tiles per batch: about 2^28 multiply-accumulate steps, so a batch stays well under a second
// on one core whatever the shape, and a hit early in the scan is not buried under many tiles.
constexpr uint64_t kBatchWork = uint64_t(1) << 28;
constexpr uint64_t kMinBatchTiles = 64;
constexpr uint64_t kMaxBatchTiles = 8192;
constexpr std::size_t kTilesPerTask = 4;

// Expands the pattern and decomposes the result; a pattern that does not come back identical is
// refused, even if its indices are the same.
Status check_canonical(const char* name, const PeriodicPattern& p) {
  const std::vector<uint32_t> indices = expand(p);
  Result<PeriodicPattern> derived = decompose(indices);
  if (!derived || *derived != p) {
    return Error(fmt::format(
        "the {} pattern is not the canonical form of its indices; proofs would not verify", name));
  }
  return {};
}

// The result is laid out like the matrix, rows * k bytes, so tile_message() can cut both at the
// same offset.
std::vector<int8_t> noise_of_all_rows(const b3::Bytes32& key, const b3::Bytes32& label,
                                      uint16_t rank, uint32_t rows, uint32_t k) {
  std::vector<uint64_t> numbers(rows);
  std::iota(numbers.begin(), numbers.end(), uint64_t(0));
  const FactorRows factors = factor_rows(key, label, rank, numbers);
  return noise_strips(factors, column_pairs(key, label, rank, k));
}

// Lowers best to index unless it is already as low. A failed exchange reloads seen, so the loop
// ends once another thread has stored a smaller index.
void store_min(std::atomic<uint64_t>& best, uint64_t index) {
  uint64_t seen = best.load(std::memory_order_relaxed);
  while (index < seen && !best.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
  }
}

}  // namespace

Result<CpuMiner> CpuMiner::prepare(const Job& job, uint32_t cert_version) {
  TVX_TRY(check_job(job));
  const MiningConfig& config = job.config;
  if (cert_version < 1 || cert_version > 3) {
    return Error(fmt::format("certificate version {} is not 1, 2 or 3", cert_version));
  }
  TVX_TRY(check_canonical("rows", config.rows_pattern));
  TVX_TRY(check_canonical("columns", config.cols_pattern));

  CpuMiner miner;
  miner.job_ = job;
  miner.dot_product_length_ = dot_product_length(config);
  // A zero length would make work_ zero, and search() divides by work_.
  if (miner.dot_product_length_ == 0) {
    return Error(fmt::format("noise_rank {} exceeds k {}: no position enters the tile",
                             config.noise_rank, config.k));
  }
  miner.row_offsets_ = expand(config.rows_pattern);
  miner.col_offsets_ = expand(config.cols_pattern);
  miner.row_origins_ = tile_origins(config.rows_pattern, job.m);
  miner.col_origins_ = tile_origins(config.cols_pattern, job.n);
  // With an origin on each side, tile_at() never takes a remainder by zero.
  if (miner.row_origins_.empty() || miner.col_origins_.empty()) {
    return Error(fmt::format("no tile fits: the patterns span {} rows and {} columns of {} x {}",
                             config.rows_pattern.max_index() + 1,
                             config.cols_pattern.max_index() + 1, job.m, job.n));
  }
  miner.work_ =
      uint64_t(miner.row_offsets_.size()) * miner.col_offsets_.size() * miner.dot_product_length_;

  const JobHeader header = job_header(job.header, config);
  miner.derived_ = TVX_TRY(derive_job(header, matrix_bytes(job.a), matrix_bytes(job.bt), job.m,
                                      job.n, config.k, cert_version));
  miner.a_noise_ = noise_of_all_rows(miner.derived_.a_noise_key, kANoiseLabel, config.noise_rank,
                                     job.m, config.k);
  miner.bt_noise_ = noise_of_all_rows(miner.derived_.bt_noise_key, kBtNoiseLabel, config.noise_rank,
                                      job.n, config.k);
  return miner;
}

// Row origins vary fastest: with 3 of them, index 7 is row origin 1 (7 % 3) and column origin 2 (7
// / 3).
Tile CpuMiner::tile_at(uint64_t index) const {
  const uint64_t r = row_origins_.size();
  return {.t_rows = row_origins_[checked_index(index % r, r)],
          .t_cols = col_origins_[checked_index(index / r, col_origins_.size())]};
}

TileMessage CpuMiner::tile_message(const Tile& tile) const {
  const std::size_t k = job_.config.k;
  auto views = [k](std::span<const int8_t> matrix, std::span<const int8_t> noise,
                   const std::vector<uint32_t>& offsets, uint32_t origin,
                   std::vector<StripView>& rows, std::vector<StripView>& noise_rows) {
    for (uint32_t offset : offsets) {
      // Widened before the arithmetic, so large matrices do not wrap at 32 bits. Origin 16, offset
      // 3 and k = 1024 give 19 * 1024 = 19456.
      const std::size_t at = (std::size_t(origin) + offset) * k;
      rows.push_back(matrix.subspan(at, k));
      noise_rows.push_back(noise.subspan(at, k));
    }
  };
  std::vector<StripView> a, ea, bt, ebt;
  views(job_.a, a_noise_, row_offsets_, tile.t_rows, a, ea);
  views(job_.bt, bt_noise_, col_offsets_, tile.t_cols, bt, ebt);
  return tvx::tile_message(a, bt, ea, ebt, dot_product_length_, job_.config.noise_rank);
}

b3::Bytes32 CpuMiner::jackpot_value(const Tile& tile) const {
  return tvx::jackpot_value(tile_message(tile), derived_.a_noise_key);
}

SearchResult CpuMiner::search(const SearchOptions& options) const {
  const U256 target = work_target(options.bits != 0 ? options.bits : job_.header.bits, work_);
  const uint64_t total =
      options.max_tiles != 0 ? std::min(options.max_tiles, tile_count()) : tile_count();
  // An explicit batch size is taken as it is; only the computed one is clamped. An 8 x 8 tile of
  // length 4096 is 2^18 steps, giving 1024 tiles.
  const uint64_t batch = options.batch_tiles != 0
                             ? options.batch_tiles
                             : std::clamp(kBatchWork / work_, kMinBatchTiles, kMaxBatchTiles);
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

  for (uint64_t begin = 0; begin < total; begin += batch) {
    const uint64_t end = std::min(total, begin + batch);
    std::atomic<uint64_t> best{kNone};
    // The batch completes before the next begins, so a hit here is lower than any later batch
    // could give. A stale read of best only costs extra work, since store_min() keeps the lowest
    // index.
    tbb::parallel_for(tbb::blocked_range<uint64_t>(begin, end, kTilesPerTask),
                      [&](const tbb::blocked_range<uint64_t>& range) {
                        for (uint64_t t = range.begin(); t != range.end(); ++t) {
                          // A later tile can never be the first hit.
                          if (t > best.load(std::memory_order_relaxed)) return;
                          const b3::Bytes32 value = jackpot_value(tile_at(t));
                          // The value is read as a little-endian number, and equality with the
                          // target counts as a hit.
                          if (u256_from_le(value) <= target) store_min(best, t);
                        }
                      });
    if (best.load() != kNone) {
      // Workers keep only the index, so the winner's message and value are computed again here.
      MinedTile hit{.tile = tile_at(best.load()), .index = best.load()};
      hit.msg = tile_message(hit.tile);
      hit.jackpot_value = tvx::jackpot_value(hit.msg, derived_.a_noise_key);
      // Counts tiles up to and including the hit, though workers may also have tried later ones in
      // the batch.
      return {.found = hit, .tiles_searched = hit.index + 1};
    }
    // Reached only after a batch without a hit, on the thread that called search().
    if (options.progress) options.progress(end);
  }
  return {.found = std::nullopt, .tiles_searched = total};
}

}  // namespace tvx::builder
