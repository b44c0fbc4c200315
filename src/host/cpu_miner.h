#pragma once
// The CPU reference miner: derives a job's keys and noise once, then scans its tiles for one
// whose jackpot value meets the work-scaled target.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/job.h"
#include "core/blake3.h"
#include "core/derive_job.h"
#include "core/error.h"
#include "core/noise.h"
#include "core/target.h"
#include "core/tile_message.h"

namespace tvx::host {

struct SearchOptions {
  uint32_t bits = 0;         // compact target; 0 takes the header's bits
  uint64_t max_tiles = 0;    // stop after this many tiles in scan order; 0 scans them all
  uint64_t batch_tiles = 0;  // tiles between progress calls; 0 sizes batches by the tile's work
  // Called from the searching thread between batches with the tiles searched so far.
  std::function<void(uint64_t tiles_searched)> progress{};
  // Asked between batches; true ends the search there, with nothing found.
  std::function<bool()> stop{};
};

struct MinedTile {
  Tile tile;
  uint64_t index = 0;  // position in scan order
  TileMessage msg{};
  b3::Bytes32 jackpot_value{};
};

struct SearchResult {
  std::optional<MinedTile> found;  // the first tile in scan order that meets the target
  uint64_t tiles_searched = 0;     // tiles in scan order up to and including the found one
};

class CpuMiner {
 public:
  // Derives the job key, the commitments and the noise keys (certificate version 3 binds m and
  // n into the noise; with MoE the routing end offsets and the routing commitment enter the A
  // key), and the factor rows of every row of A and of the worked expert's rows of B^T with the
  // column pairs; each tile's noise is made as its message is computed. The job's
  // matrices and routing must outlive the miner. Errors: a job check_job refuses, patterns
  // that are not the canonical decomposition of their own indices (the verifier would derive
  // others), an unknown certificate version, MoE under version 1, noise_rank above k (no
  // position would enter the tile), or matrices (or an expert's segment) too small for any
  // tile.
  static Result<CpuMiner> prepare(const Job& job, uint32_t cert_version);

  const DerivedJob& derived() const { return derived_; }
  // Scan order: tile index t has row origin number t mod R and column origin number t div R
  // (R row origins). With MoE the tiles are the worked expert's: row origins are positions in
  // its routing segment, column origins rows inside its part of B^T.
  const std::vector<uint32_t>& row_origins() const { return row_origins_; }
  const std::vector<uint32_t>& col_origins() const { return col_origins_; }
  uint64_t tile_count() const { return uint64_t(row_origins_.size()) * col_origins_.size(); }
  Tile tile_at(uint64_t index) const;
  // W = tile_rows * tile_cols * L, the factor that scales the target.
  uint64_t work() const { return work_; }

  TileMessage tile_message(const Tile& tile) const;
  b3::Bytes32 jackpot_value(const Tile& tile) const;

  // The first tile in scan order whose jackpot value, read as a little-endian number, is at
  // most work_target(bits, W). Batches of tiles run on the worker pool; the answer does not
  // depend on the thread count.
  SearchResult search(const SearchOptions& options) const;

 private:
  CpuMiner() = default;

  Job job_;
  DerivedJob derived_;
  uint64_t dot_product_length_ = 0;
  std::vector<uint32_t> row_offsets_, col_offsets_;
  std::vector<uint32_t> row_origins_, col_origins_;
  std::span<const uint32_t> segment_;        // with MoE: the worked expert's tokens
  // The noise: factor rows of every row of A and of the expert's rows of B^T (numbered from
  // its first), and each matrix's column pairs.
  FactorRows a_factors_, bt_factors_;
  std::vector<ColumnPair> a_pairs_, bt_pairs_;
  uint64_t work_ = 0;
};

}  // namespace tvx::host
