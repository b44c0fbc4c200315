/*
 * Turns a job into tile origins, row and column offsets, factor rows and column pairs, which the
 * const methods then only read. To judge a tile, its index is mapped to a pair of origins, the
 * strips and noise factors at those places are gathered into a message, and the value derived from
 * it is compared with the target. Batches run one after another and the tiles inside a batch in
 * parallel, sharing one atomic that holds the lowest index to meet the target. Because a batch
 * finishes before the next begins, the first batch with a hit holds the first hit in scan order.
 */
#include "host/cpu_miner.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>

#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/jackpot.h"
#include "core/job_key.h"
#include "core/noise.h"
#include "core/noisy_tile_message.h"
#include "core/pattern.h"
#include "core/routing_table.h"

namespace tvx::host {

namespace {

// Tiles per batch: about 2^28 multiply-accumulate steps, so a batch stays well under a second
// on one core whatever the shape, and a hit early in the scan is not buried under many tiles.
constexpr uint64_t kBatchWork = uint64_t(1) << 28;
// Bounds on kBatchWork / work: a tile of 2^20 steps gives 256 tiles, one of 2^24 gives 16 and is
// raised to 64, one of 2^10 gives 262144 and is lowered to 8192.
constexpr uint64_t kMinBatchTiles = 64;
constexpr uint64_t kMaxBatchTiles = 8192;
constexpr std::size_t kTilesPerTask = 4;

// A round trip: the pattern is expanded, decomposed again and must come back equal. A
// decomposition that fails is refused with the same message.
Status check_canonical(const char* name, const PeriodicPattern& p) {
  const std::vector<uint32_t> indices = expand(p);
  Result<PeriodicPattern> derived = decompose(indices);
  if (!derived || *derived != p) {
    return Error(fmt::format(
        "the {} pattern is not the canonical form of its indices; proofs would not verify", name));
  }
  return {};
}

// The factor rows of rows first .. first + count - 1.
FactorRows factors_of_rows(const b3::Bytes32& key, const b3::Bytes32& label, uint16_t rank,
                           uint64_t first, uint32_t count) {
  std::vector<uint64_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), first);
  return factor_rows(key, label, rank, numbers);
}

// The listed rows of `all`, in list order; a row outside it is a fault.
FactorRows select_rows(const FactorRows& all, std::span<const uint64_t> rows) {
  // Rows are copied back to back, so row q of the result belongs to entry q of the list; repeated
  // numbers are copied again.
  FactorRows out{.rank = all.rank, .values = {}};
  out.values.reserve(rows.size() * all.rank);
  for (uint64_t row : rows) {
    const std::span<const int8_t> f = all.row(row);
    out.values.insert(out.values.end(), f.begin(), f.end());
  }
  return out;
}

// Without MoE the pack's own derivation; with MoE the A seed also binds the routing end
// offsets and the routing commitment.
Result<DerivedJob> derive_keys(const Job& job, uint32_t cert_version) {
  const MiningConfig& config = job.config;
  if (!job.moe) {
    return derive_job(job_header(job.header, config), matrix_bytes(job.a), matrix_bytes(job.bt),
                      job.m, job.n, config.k, cert_version);
  }
  DerivedJob out;
  // The job key comes first because the routing and both matrix commitments are made under it.
  out.job_key = job_key(job.header, config);
  const MoeNoiseData routing{.routing_end_offsets = job.moe->end_offsets,
                             .hash_routing = commit(out.job_key, routing_stream(job.moe->table))};
  const NoiseKeys keys =
      noise_keys(out.job_key, commit(out.job_key, matrix_bytes(job.a)),
                 commit(out.job_key, matrix_bytes(job.bt)), job.m, job.n, cert_version == 3,
                 &routing);
  out.a_noise_key = keys.a;
  out.bt_noise_key = keys.bt;
  return out;
}

// Lowers `best` to `index` unless it is already as low. A failed exchange reloads `seen`: if 5
// lands while another thread tries to replace 9 with 7, that thread sees 5 and stops. Relaxed
// order is enough, as no other data is published through the number.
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
  if (job.moe && cert_version < 2) {
    return Error("mixture-of-experts work needs certificate version 2 or 3");
  }
  TVX_TRY(check_canonical("rows", config.rows_pattern));
  TVX_TRY(check_canonical("columns", config.cols_pattern));

  CpuMiner miner;
  miner.job_ = job;
  miner.dot_product_length_ = dot_product_length(config);
  // A zero length would also make the tile work zero, which search divides by.
  if (miner.dot_product_length_ == 0) {
    return Error(fmt::format("noise_rank {} exceeds k {}: no position enters the tile",
                             config.noise_rank, config.k));
  }
  miner.row_offsets_ = expand(config.rows_pattern);
  miner.col_offsets_ = expand(config.cols_pattern);
  const uint32_t row_space = tile_row_space(job);
  miner.row_origins_ = tile_origins(config.rows_pattern, row_space);
  miner.col_origins_ = tile_origins(config.cols_pattern, job.n);
  // tile_at takes the index modulo the number of row origins, so an empty list must not get past
  // this point.
  if (miner.row_origins_.empty() || miner.col_origins_.empty()) {
    return Error(fmt::format("no tile fits: the patterns span {} rows and {} columns of {} x {}",
                             config.rows_pattern.max_index() + 1,
                             config.cols_pattern.max_index() + 1, row_space, job.n));
  }
  // A view into the job's routing table, not a copy; `s.end` is exclusive.
  if (job.moe) {
    const Segment s = expert_segment(*job.moe);
    miner.segment_ = job.moe->table.subspan(s.start, s.end - s.start);
  }
  miner.work_ = tile_work(config);

  miner.derived_ = TVX_TRY(derive_keys(job, cert_version));
  const DerivedJob& keys = miner.derived_;
  miner.a_factors_ = factors_of_rows(keys.a_noise_key, kANoiseLabel, config.noise_rank, 0, job.m);
  // Generated under their numbers in the whole of B^T but stored from 0, so lookups use the row's
  // place within the expert.
  miner.bt_factors_ = factors_of_rows(keys.bt_noise_key, kBtNoiseLabel, config.noise_rank,
                                      expert_first_row(job), job.n);
  miner.a_pairs_ = column_pairs(keys.a_noise_key, kANoiseLabel, config.noise_rank, config.k);
  miner.bt_pairs_ = column_pairs(keys.bt_noise_key, kBtNoiseLabel, config.noise_rank, config.k);
  return miner;
}

// Row origins vary fastest: with 3 of them, index 7 is row origin 1 and column origin 2.
Tile CpuMiner::tile_at(uint64_t index) const {
  const uint64_t r = row_origins_.size();
  return {.t_rows = row_origins_[checked_index(index % r, r)],
          .t_cols = col_origins_[checked_index(index / r, col_origins_.size())]};
}

TileMessage CpuMiner::tile_message(const Tile& tile) const {
  const std::size_t k = job_.config.k;
  // A tile outside the matrices is a fault, never a read beyond them.
  const auto view = [k](std::span<const int8_t> rows, uint64_t row) {
    return rows.subspan(checked_index(row, rows.size() / k) * k, k);
  };
  std::vector<StripView> a, bt;
  std::vector<uint64_t> a_rows, bt_rows;
  for (uint32_t offset : row_offsets_) {
    const uint64_t place = uint64_t(tile.t_rows) + offset;
    // With MoE a place in the segment is translated to a row of A, and that same row picks both
    // strip and factors, which keeps the noise matched to its strip.
    const uint64_t row = job_.moe ? segment_[checked_index(place, segment_.size())] : place;
    a.push_back(view(job_.a, row));
    a_rows.push_back(row);
  }
  // The expert's factor rows are numbered from its first row.
  const uint64_t first = expert_first_row(job_);
  for (uint32_t offset : col_offsets_) {
    // With an expert starting at row 1000, local row 5 reads the strip at 1005 but factor row 5.
    const uint64_t local = uint64_t(tile.t_cols) + offset;
    bt.push_back(view(job_.bt, first + local));
    bt_rows.push_back(local);
  }
  const FactorRows a_factors = select_rows(a_factors_, a_rows);
  const FactorRows bt_factors = select_rows(bt_factors_, bt_rows);
  return noisy_tile_message(a, bt, {a_factors, a_pairs_}, {bt_factors, bt_pairs_},
                            dot_product_length_, job_.config.noise_rank);
}

b3::Bytes32 CpuMiner::jackpot_value(const Tile& tile) const {
  return tvx::jackpot_value(tile_message(tile), derived_.a_noise_key);
}

SearchResult CpuMiner::search(const SearchOptions& options) const {
  const U256 target = work_target(options.bits != 0 ? options.bits : job_.header.bits, work_);
  const uint64_t total =
      options.max_tiles != 0 ? std::min(options.max_tiles, tile_count()) : tile_count();
  const uint64_t batch = options.batch_tiles != 0
                             ? options.batch_tiles
                             : std::clamp(kBatchWork / work_, kMinBatchTiles, kMaxBatchTiles);
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

  for (uint64_t begin = 0; begin < total; begin += batch) {
    const uint64_t end = std::min(total, begin + batch);
    std::atomic<uint64_t> best{kNone};
    tbb::parallel_for(tbb::blocked_range<uint64_t>(begin, end, kTilesPerTask),
                      [&](const tbb::blocked_range<uint64_t>& range) {
                        // Indices rise within a range, so the first one past `best` ends it.
                        // `best` only falls, so a stale read costs extra work but cannot skip the
                        // first hit.
                        for (uint64_t t = range.begin(); t != range.end(); ++t) {
                          // A later tile can never be the first hit.
                          if (t > best.load(std::memory_order_relaxed)) return;
                          const b3::Bytes32 value = jackpot_value(tile_at(t));
                          if (u256_from_le(value) <= target) store_min(best, t);
                        }
                      });
    // parallel_for has returned, so every tile below `best` has been evaluated and missed the
    // target.
    if (best.load() != kNone) {
      MinedTile hit{.tile = tile_at(best.load()), .index = best.load()};
      // The workers kept only the index, so the message and value are computed again for the
      // winner.
      hit.msg = tile_message(hit.tile);
      hit.jackpot_value = tvx::jackpot_value(hit.msg, derived_.a_noise_key);
      return {.found = hit, .tiles_searched = hit.index + 1};
    }
    // With 150 tiles in batches of 64 this reports 64, 128 and 150; a batch with a hit returns
    // before either callback.
    if (options.progress) options.progress(end);
    if (options.stop && options.stop()) return {.found = std::nullopt, .tiles_searched = end};
  }
  return {.found = std::nullopt, .tiles_searched = total};
}

}  // namespace tvx::host
