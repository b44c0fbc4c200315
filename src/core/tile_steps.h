#pragma once
// Internal to the tile message and the noisy tile message: how a tile's rows are laid out for
// a kernel, and the walk over rank steps in chunks of positions.
//
// The positions of each rank step are walked in chunks small enough that the int16 segments
// of all rows (made once per chunk) stay in the L1 cache. The tile is cut into blocks of
// ri x rj (row, column) pairs whose partial sums stay in registers over a chunk and in a
// per-block partial array between chunks; at the end of a step the partials are reduced into
// the accumulators and XORed into the inner hash. Rows added to round the tile up to whole
// blocks are zero, so their accumulators stay 0 and never change the XOR; for the same reason
// the two sides may be swapped (the XOR over all pairs is symmetric).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/cpu_kernels/kernel_ops.h"
#include "core/tile_message.h"

namespace tvx::cpu_kernels {

struct TileLayout {
  bool swapped = false;             // the row side X is B^T and the column side Y is A
  std::size_t nx = 0, ny = 0;       // rows of each side
  std::size_t hx = 0, hy = 0;       // the same rounded up to whole blocks
  std::size_t nbi = 0, nbj = 0;     // blocks along each side
  std::size_t cap = 0;              // positions per row of one chunk
  bool whole_steps = false;         // a chunk holds whole rank steps (r <= cap)
  std::size_t steps_per_chunk = 0;  // 1 unless whole_steps
  std::size_t stride = 0;           // positions per row of the segment buffers
  std::size_t acc_words = 0;        // accumulators, padding included
};

// The layout of a tile of a_rows x bt_rows (both at least 1) for the kernel and rank.
TileLayout tile_layout(const KernelOps& ops, std::size_t a_rows, std::size_t bt_rows,
                       uint64_t r);

// Rank steps of one tile walked with accumulators that start at zero; owns the segment,
// partial and accumulator buffers of the walk.
class StepWalk {
 public:
  StepWalk(const KernelOps& ops, const TileLayout& layout, uint64_t r);

  // Steps [first, end). fill(start, len, seg_x, seg_y) writes positions [start, start + len)
  // of every real row, row q of the row side at seg_x + q * stride and of the column side at
  // seg_y + q * stride. inner[c - first] receives the XOR of the accumulators after step c;
  // snapshots, when not null, the accumulators themselves (acc_words apiece).
  template <class Fill>
  void run(uint64_t first, uint64_t end, const Fill& fill, uint32_t* inner,
           uint32_t* snapshots);

  // The accumulators after the last step run, in the kernel's block layout.
  const uint32_t* acc() const { return acc_.get(); }

 private:
  const KernelOps& ops_;
  const TileLayout& layout_;
  uint64_t r_;
  AlignedArray<int16_t> seg_;  // padding rows stay zero
  AlignedArray<uint8_t> partials_;
  AlignedArray<uint32_t> acc_;
};

// The message of the inner hashes of steps 0, 1, ... in order.
TileMessage fold_inner_hashes(std::span<const uint32_t> inner);

template <class Fill>
void StepWalk::run(uint64_t first, uint64_t end, const Fill& fill, uint32_t* inner,
                   uint32_t* snapshots) {
  const TileLayout& l = layout_;
  int16_t* seg_x = seg_.get();
  int16_t* seg_y = seg_x + l.hx * l.stride;
  const std::size_t r = std::size_t(r_);
  for (uint64_t c = first; c < end;) {
    uint32_t* step_inner = inner + (c - first);
    uint32_t* step_snapshots = snapshots ? snapshots + (c - first) * l.acc_words : nullptr;
    if (l.whole_steps) {
      const std::size_t n = std::size_t(std::min<uint64_t>(l.steps_per_chunk, end - c));
      fill(c * r_, n * r, seg_x, seg_y);
      std::fill(step_inner, step_inner + n, 0);
      ops_.accumulate(seg_x, seg_y, l.stride, r, n, true, l.nbi, l.nbj, partials_.get(),
                      acc_.get(), step_inner, step_snapshots);
      c += n;
    } else {
      *step_inner = 0;
      const uint64_t step_end = (c + 1) * r_;
      for (uint64_t start = c * r_; start < step_end;) {
        const std::size_t len = std::size_t(std::min<uint64_t>(l.cap, step_end - start));
        fill(start, len, seg_x, seg_y);
        start += len;
        ops_.accumulate(seg_x, seg_y, l.stride, len, 1, start == step_end, l.nbi, l.nbj,
                        partials_.get(), acc_.get(), step_inner, step_snapshots);
      }
      ++c;
    }
  }
}

}  // namespace tvx::cpu_kernels
