/*
 * Computes a tile's 16-word message from its strips and ready-made noise strips. The shorter
 * overload picks a kernel level and forwards to the other, which checks the input, chooses a block
 * layout and lets a StepWalk pull positions through a fill callback. The walk yields one XOR word
 * per rank step, and those words are folded into the message in step order.
 */
#include "core/tile_message.h"

#include <bit>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fault.h"
#include "core/tile_steps.h"

namespace tvx {

using cpu_kernels::fold_inner_hashes;
using cpu_kernels::KernelOps;
using cpu_kernels::StepWalk;
using cpu_kernels::TileLayout;

TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank) {
  return tile_message(a_strips, bt_strips, a_noise, bt_noise, dot_product_length, noise_rank,
                      tile_kernel_for(noise_rank));
}

TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank, SimdLevel kernel) {
  const uint64_t r = noise_rank, L = dot_product_length;
  if (r == 0) fault("attempt to divide by zero");
  // L = 0 passes this test: there are then no steps and the message stays zero.
  if (L % r != 0) {
    fault(fmt::format("tile message: dot-product length {} is not a multiple of the rank {}", L,
                      r));
  }
  if (a_noise.size() != a_strips.size() || bt_noise.size() != bt_strips.size()) {
    fault(fmt::format("tile message: {} A strips with {} noise strips, {} B^T strips with {}",
                      a_strips.size(), a_noise.size(), bt_strips.size(), bt_noise.size()));
  }
  // Strips may be longer than L, but the kernels read raw pointers without bounds, so a shorter
  // one has to be stopped here.
  for (auto list : {a_strips, bt_strips, a_noise, bt_noise}) {
    for (const StripView& s : list) {
      if (s.size() < L) fault(fmt::format("tile message: strip of {} bytes, L = {}", s.size(), L));
    }
  }
  if (!cpu_supports(kernel)) fault("tile message: kernel not available");
  const KernelOps& ops = cpu_kernels::kernel_ops(kernel);
  if (r % ops.position_align != 0) fault(fmt::format("tile message: kernel needs r to be a multiple of {}", ops.position_align));

  const uint64_t steps = L / r;
  // With no pairs the XOR of a step is 0, so a step merely rotates its word. This case must leave
  // before tile_layout, which needs at least one row on both sides.
  if (a_strips.empty() || bt_strips.empty()) {
    TileMessage msg{};
    for (uint64_t c = 0; c < steps; ++c) msg[c % 16] = std::rotl(msg[c % 16], 13);
    return msg;
  }

  const TileLayout layout = cpu_kernels::tile_layout(ops, a_strips.size(), bt_strips.size(), r);
  std::span<const StripView> xs = a_strips, xn = a_noise, ys = bt_strips, yn = bt_noise;
  // Strips and noise have to change sides together, or rows would be paired with the other
  // matrix's noise.
  if (layout.swapped) {
    std::swap(xs, ys);
    std::swap(xn, yn);
  }
  // Writes the real rows alone; the rows that pad the tile to whole blocks keep the zeros the walk
  // allocated.
  const auto fill = [&](uint64_t start, std::size_t len, int16_t* seg_x, int16_t* seg_y) {
    for (std::size_t q = 0; q < xs.size(); ++q)
      ops.fill(seg_x + q * layout.stride, xs[q].data() + start, xn[q].data() + start, len);
    for (std::size_t q = 0; q < ys.size(); ++q)
      ops.fill(seg_y + q * layout.stride, ys[q].data() + start, yn[q].data() + start, len);
  };
  std::vector<uint32_t> inner(steps);
  // The walk keeps references to ops and layout, so both must outlive it.
  StepWalk walk(ops, layout, r);
  walk.run(0, steps, fill, inner.data(), nullptr);
  return fold_inner_hashes(inner);
}

}  // namespace tvx
