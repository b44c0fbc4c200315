#include "core/tile_steps.h"

#include <algorithm>
#include <bit>

namespace tvx::cpu_kernels {

namespace {

std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

}  // namespace

TileLayout tile_layout(const KernelOps& ops, std::size_t a_rows, std::size_t bt_rows,
                       uint64_t r) {
  TileLayout l;
  // Row side X and column side Y; swapped when that needs fewer padded pairs.
  auto padded_pairs = [&](std::size_t nx, std::size_t ny) {
    return round_up(nx, ops.ri) * round_up(ny, ops.rj);
  };
  l.swapped = padded_pairs(bt_rows, a_rows) < padded_pairs(a_rows, bt_rows);
  l.nx = l.swapped ? bt_rows : a_rows;
  l.ny = l.swapped ? a_rows : bt_rows;
  l.hx = round_up(l.nx, ops.ri);
  l.hy = round_up(l.ny, ops.rj);
  l.nbi = l.hx / ops.ri;
  l.nbj = l.hy / ops.rj;
  l.acc_words = l.nbi * l.nbj * ops.ri * ops.rj;
  // Chunk capacity per row: the int16 segments of all rows in about 32 KiB. A chunk holds
  // whole rank steps when r fits, else a piece of one step.
  l.cap = std::max<std::size_t>(16, (16384 / (l.hx + l.hy)) / 16 * 16);
  l.whole_steps = r <= l.cap;
  l.steps_per_chunk = l.whole_steps ? std::size_t(l.cap / r) : 1;
  l.stride = l.whole_steps ? std::size_t(l.steps_per_chunk * r) : l.cap;
  return l;
}

StepWalk::StepWalk(const KernelOps& ops, const TileLayout& layout, uint64_t r)
    : ops_(ops),
      layout_(layout),
      r_(r),
      seg_(aligned_storage<int16_t>((layout.hx + layout.hy) * layout.stride)),
      partials_(aligned_zeroed<uint8_t>(layout.nbi * layout.nbj * ops.partial_bytes)),
      acc_(aligned_zeroed<uint32_t>(layout.acc_words)) {
  // Every fill writes the real rows over the positions the kernels read; only the padding
  // rows of each side are read without a fill, and must be zero.
  int16_t* seg = seg_.get();
  std::fill(seg + layout.nx * layout.stride, seg + layout.hx * layout.stride, int16_t(0));
  int16_t* seg_y = seg + layout.hx * layout.stride;
  std::fill(seg_y + layout.ny * layout.stride, seg_y + layout.hy * layout.stride, int16_t(0));
}

TileMessage fold_inner_hashes(std::span<const uint32_t> inner) {
  TileMessage msg{};
  for (std::size_t c = 0; c < inner.size(); ++c) {
    msg[c % 16] = std::rotl(msg[c % 16], 13) ^ inner[c];
  }
  return msg;
}

}  // namespace tvx::cpu_kernels
