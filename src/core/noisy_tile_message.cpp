#include "core/noisy_tile_message.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fault.h"
#include "core/noise_blocks.h"
#include "core/pool_threads.h"
#include "core/scratch_array.h"
#include "core/tile_steps.h"

// Parallel form: the steps are cut into ranges, each walked from zero accumulators. Range 0
// gives its inner hashes and final accumulators directly; every later range keeps its
// accumulators after each step, relative to its start, and one serial pass adds the running
// totals of the ranges before it and XORs them into the inner hashes. Addition mod 2^32 is
// associative, so the accumulators, and hence the message, are those of one walk.

namespace tvx {

namespace {

using noise_blocks::kGroupRows;
using cpu_kernels::KernelOps;
using cpu_kernels::StepWalk;
using cpu_kernels::TileLayout;

// Cost units per position: one per pair of the padded tile, this many per row for its noise.
constexpr uint64_t kRowWeight = 8;
// Units per pool task: some 40 microseconds on one core (the largest tile is about 32M units),
// so a task outweighs a worker's wake-up and the largest tile spreads over up to 16 tasks.
constexpr uint64_t kTaskUnits = uint64_t(2) << 20;

// Thrown by a fill that meets a pair index beyond the rank, before reading anything for it.
struct PairBeyondRank {};

// One side's strips with the factors of each group of sixteen rows.
class NoisySide {
 public:
  NoisySide(std::span<const StripView> strips, const StripNoise& noise)
      : strips_(strips), pairs_(noise.pairs), rank_(noise.factors.rank),
        groups_((strips.size() + kGroupRows - 1) / kGroupRows),
        transposed_(checked_mul(groups_, std::size_t(rank_) * kGroupRows)),
        rows_(groups_ * kGroupRows) {
    std::fill_n(rows_.data(), rows_.size(), nullptr);
    for (std::size_t g = 0; g < groups_; ++g) {
      const std::size_t first = g * kGroupRows;
      const std::size_t count = std::min(kGroupRows, strips.size() - first);
      noise_blocks::transposed_factors(noise.factors, first, count, group_transposed(g));
      for (std::size_t i = first; i < first + count; ++i) rows_[i] = noise.factors.row(i).data();
    }
  }

  // Positions [start, start + len) of every row, row q at seg + q * stride. The fill checks
  // the chunk's pairs, where it reads them anyway.
  void fill(const KernelOps& ops, uint64_t start, std::size_t len, int16_t* seg,
            std::size_t stride) const {
    const std::span<const ColumnPair> pairs = pairs_.subspan(start, len);
    for (std::size_t g = 0; g < groups_; ++g) {
      const std::size_t first = g * kGroupRows;
      const std::size_t count = std::min(kGroupRows, strips_.size() - first);
      const int8_t* xs[kGroupRows];
      for (std::size_t i = 0; i < count; ++i) xs[i] = strips_[first + i].data() + start;
      const cpu_kernels::NoiseGroup group{group_transposed(g).data(), rows_.data() + first, rank_};
      if (!ops.noisy_fill(seg + first * stride, stride, xs, count, group, pairs.data(), len)) {
        throw PairBeyondRank{};
      }
    }
  }

 private:
  std::span<int8_t> group_transposed(std::size_t g) {
    return transposed_.span().subspan(g * rank_ * kGroupRows, rank_ * kGroupRows);
  }
  std::span<const int8_t> group_transposed(std::size_t g) const {
    return transposed_.span().subspan(g * rank_ * kGroupRows, rank_ * kGroupRows);
  }

  std::span<const StripView> strips_;
  std::span<const ColumnPair> pairs_;
  uint32_t rank_;
  std::size_t groups_;  // of sixteen rows, the last one partly
  // Held on the stack up to one group of rank 256 and 64 rows of pointers.
  ScratchArray<int8_t, 4096> transposed_;
  ScratchArray<const int8_t*, 64> rows_;
};

// Ranges of steps to walk: one unless the tile is worth several pool tasks.
std::size_t range_count(const TileLayout& l, uint64_t steps, uint64_t r) {
  const std::size_t workers = pool_threads();
  const uint64_t units = r * (l.hx * l.hy + kRowWeight * (l.hx + l.hy));
  const uint64_t by_work = steps * units / kTaskUnits;  // steps * units < 2^64: L fits memory
  return std::size_t(std::max<uint64_t>(1, std::min<uint64_t>({steps, workers, by_work})));
}

// The message of a checked tile with at least one row on each side and one step.
TileMessage walk_tile(const KernelOps& ops, std::span<const StripView> a_strips,
                      std::span<const StripView> bt_strips, const StripNoise& a,
                      const StripNoise& bt, uint64_t r, uint64_t steps) {
  const TileLayout layout = cpu_kernels::tile_layout(ops, a_strips.size(), bt_strips.size(), r);
  const NoisySide side_a(a_strips, a), side_bt(bt_strips, bt);
  const NoisySide& x = layout.swapped ? side_bt : side_a;
  const NoisySide& y = layout.swapped ? side_a : side_bt;
  const auto fill = [&](uint64_t start, std::size_t len, int16_t* seg_x, int16_t* seg_y) {
    x.fill(ops, start, len, seg_x, layout.stride);
    y.fill(ops, start, len, seg_y, layout.stride);
  };

  ScratchArray<uint32_t, 256> inner(steps);
  std::fill_n(inner.data(), steps, 0u);
  const std::size_t ranges = range_count(layout, steps, r);
  if (ranges == 1) {
    StepWalk walk(ops, layout, r);
    walk.run(0, steps, fill, inner.data(), nullptr);
    return cpu_kernels::fold_inner_hashes(inner.span());
  }

  const auto range_start = [&](std::size_t q) { return steps * q / ranges; };
  const std::size_t words = layout.acc_words;
  const uint64_t later = steps - range_start(1);  // steps of ranges 1..
  std::vector<uint32_t> snapshots(std::size_t(later) * words);
  std::vector<uint32_t> total(words);  // running accumulators
  const auto snapshot = [&](uint64_t c) {
    return snapshots.data() + std::size_t(c - range_start(1)) * words;
  };
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, ranges, 1),
      [&](const tbb::blocked_range<std::size_t>& qs) {
        for (std::size_t q = qs.begin(); q != qs.end(); ++q) {
          const uint64_t first = range_start(q), end = range_start(q + 1);
          StepWalk walk(ops, layout, r);
          walk.run(first, end, fill, inner.data() + first, q == 0 ? nullptr : snapshot(first));
          if (q == 0) std::copy(walk.acc(), walk.acc() + words, total.begin());
        }
      },
      tbb::simple_partitioner());
  for (std::size_t q = 1; q < ranges; ++q) {
    const uint64_t first = range_start(q), end = range_start(q + 1);
    for (uint64_t c = first; c < end; ++c) {
      const uint32_t* s = snapshot(c);
      uint32_t h = 0;
      for (std::size_t w = 0; w < words; ++w) h ^= total[w] + s[w];
      inner[c] = h;
    }
    const uint32_t* last = snapshot(end - 1);
    for (std::size_t w = 0; w < words; ++w) total[w] += last[w];
  }
  return cpu_kernels::fold_inner_hashes(inner.span());
}

}  // namespace

TileMessage noisy_tile_message(std::span<const StripView> a_strips,
                               std::span<const StripView> bt_strips, const StripNoise& a,
                               const StripNoise& bt, uint64_t dot_product_length,
                               uint64_t noise_rank) {
  return noisy_tile_message(a_strips, bt_strips, a, bt, dot_product_length, noise_rank,
                            tile_kernel_for(noise_rank));
}

TileMessage noisy_tile_message(std::span<const StripView> a_strips,
                               std::span<const StripView> bt_strips, const StripNoise& a,
                               const StripNoise& bt, uint64_t dot_product_length,
                               uint64_t noise_rank, SimdLevel kernel) {
  // The faults of noise_strips for each side come first, then those of tile_message. The
  // walk checks the pairs it reads as it reads them, so every other fault, and a bad pair the
  // walk meets, first checks all pairs in order.
  const auto check_all_pairs = [&] {
    noise_blocks::check_pairs(a.pairs, a.factors.rank);
    noise_blocks::check_pairs(bt.pairs, bt.factors.rank);
  };
  const auto fail = [&](const std::string& text) {
    check_all_pairs();
    fault(text);
  };
  const uint64_t r = noise_rank, L = dot_product_length;
  if (r == 0) fail("attempt to divide by zero");
  if (L % r != 0) {
    fail(fmt::format("tile message: dot-product length {} is not a multiple of the rank {}", L,
                     r));
  }
  if (a.factors.count() != a_strips.size() || bt.factors.count() != bt_strips.size()) {
    fail(fmt::format("tile message: {} A strips with {} noise strips, {} B^T strips with {}",
                     a_strips.size(), a.factors.count(), bt_strips.size(), bt.factors.count()));
  }
  for (auto list : {a_strips, bt_strips}) {
    for (const StripView& s : list) {
      if (s.size() < L) fail(fmt::format("tile message: strip of {} bytes, L = {}", s.size(), L));
    }
  }
  // Each noise strip has one value per pair.
  for (const auto& [strips, noise] : {std::pair(a_strips, &a), std::pair(bt_strips, &bt)}) {
    if (!strips.empty() && noise->pairs.size() < L) {
      fail(fmt::format("tile message: strip of {} bytes, L = {}", noise->pairs.size(), L));
    }
  }
  if (!cpu_supports(kernel)) fail("tile message: kernel not available");
  const KernelOps& ops = cpu_kernels::kernel_ops(kernel);
  if (r % ops.position_align != 0) {
    fail(fmt::format("tile message: kernel needs r to be a multiple of {}", ops.position_align));
  }

  const uint64_t steps = L / r;
  if (a_strips.empty() || bt_strips.empty() || steps == 0) {
    check_all_pairs();
    TileMessage msg{};
    for (uint64_t c = 0; c < steps; ++c) msg[c % 16] = std::rotl(msg[c % 16], 13);
    return msg;
  }
  // The walk reads the pairs of the positions below L; those past it are only checked.
  if (!noise_blocks::indices_below(a.pairs.subspan(L), a.factors.rank) ||
      !noise_blocks::indices_below(bt.pairs.subspan(L), bt.factors.rank)) {
    check_all_pairs();
  }
  try {
    return walk_tile(ops, a_strips, bt_strips, a, bt, r, steps);
  } catch (const PairBeyondRank&) {
    check_all_pairs();
    fault("tile message: a pair beyond the rank");  // check_all_pairs has faulted already
  }
}

}  // namespace tvx
