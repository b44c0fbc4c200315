// The tensor-core module: k_tc_fused, tile items as int8 m16n8k32 MMAs over noisy rows staged in
// shared memory, from the base matrices and noise factors (instance false) or from the noisy
// slab (instance true).

#include <algorithm>
#include <cstring>

#include "pack/kernels/device/atomics.h"
#include "pack/kernels/device/bits.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/ldmatrix.h"
#include "pack/kernels/device/mma.h"
#include "pack/kernels/device/shared_size.h"
#include "pack/kernels/device/vector_access.h"
#include "pack/kernels/device/warp_shuffle.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/launcher_support.h"
#include "pack/kernels/noise_factors.h"
#include "pack/kernels/tc_fused_kernels.h"
#include "pack/kernels/tile_epilogue.h"
#include "pack/kernels/tile_steps.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::tc_fused_kernels {

namespace {

constexpr unsigned tc_threads = 512;
constexpr std::uint32_t packed_items = 8;     // two-row items per 16-row block
constexpr std::uint32_t max_row_blocks = 8;   // 16-row blocks of a unit's items at most
constexpr std::uint32_t max_unit_items = packed_items * max_row_blocks;
// 16-byte chunks a thread stages at a time: four slab loads in flight; on the fly one chunk's
// 32 pair loads are already.
template <bool FromSlab>
constexpr std::uint32_t batch_chunks = FromSlab ? 2 : 1;
constexpr int warp_m16 = 2;                   // a warp's MMA blocks at most: 2 x 4 of 16 x 8
constexpr int warp_n8 = 4;
// Staged rows of a unit at most: its A rows and B^T rows (an item of 256 rows and 1 column, or
// eight 16-row blocks and 16 column blocks).
constexpr std::uint32_t max_unit_rows = 16 * 16 + 8;
// The kernel's static shared memory: the items' XOR slots of both parities, a window's runs,
// the first eight items' messages and the unit's row sources.
constexpr std::uint64_t tc_static_shared =
    4 * (2 * max_unit_items + 2 + 16 * packed_items + max_unit_rows);

// Staged rows are r bytes (a multiple of 32) in 16-byte chunks: chunk c of row q sits at chunk
// c ^ chunk_xor(q). With w chunks per row and p the largest power of two up to 8 dividing w,
// rows q and q + 8 / p start in the same bank group, so the XOR takes p values that change
// every 8 / p rows: the eight rows of an 8 x 8 matrix load, and the eight chunks of a stored
// 128 bytes, fall in eight distinct bank groups for every r.
TVX_DEVICE std::uint32_t chunk_xor(std::uint32_t row, std::uint32_t chunks) {
  const std::uint32_t low = chunks & (0u - chunks);
  const std::uint32_t p = low < 8 ? low : 8;
  return (row / (8 / p)) & (p - 1);
}

// How a block lays out its shared memory for a shape, from the bytes the launch gave it: the
// most 16-row blocks a unit may hold, with two stages (staging the next rank step while this
// one multiplies) when they fit, else one.
struct Layout {
  bool packed;              // two-row tiles, eight items to a 16-row block
  std::uint32_t r16, c8;    // 16-row blocks of an item (1 when packed), 8-column blocks
  std::uint32_t row_blocks;
  std::uint32_t stages;
  std::uint32_t stage_bytes;
  std::uint32_t window;     // items a unit is drawn from
};

// Dynamic shared memory of a unit of `row_blocks` 16-row blocks: its stages, on the fly the
// noise factors of its rows, and the messages of its items past the first eight (those live in
// static shared memory).
template <bool FromSlab>
TVX_HOST_DEVICE std::uint64_t shared_need(std::uint32_t row_blocks, std::uint32_t stages,
                                          std::uint32_t c8, std::uint32_t tile_cols,
                                          std::uint32_t r, bool packed) {
  const std::uint64_t stage = (16 * std::uint64_t(row_blocks) + 8 * c8) * r;
  const std::uint64_t factors = FromSlab ? 0 : (16 * std::uint64_t(row_blocks) + tile_cols) * r;
  const std::uint64_t messages = packed ? 64 * packed_items * std::uint64_t(row_blocks - 1) : 0;
  return stages * stage + factors + messages;
}

// 16-row blocks of an item (one for eight packed items), and the most a unit takes: whole
// items up to max_row_blocks, at least one.
TVX_HOST_DEVICE std::uint32_t item_row_blocks(std::uint32_t tile_rows, std::uint32_t tile_cols) {
  return tile_rows == 2 && tile_cols <= 128 ? 1 : (tile_rows + 15) / 16;
}

TVX_HOST_DEVICE std::uint32_t most_row_blocks(std::uint32_t step) {
  std::uint32_t most = step;
  while (most + step <= max_row_blocks) most += step;
  return most;
}

// The dynamic shared memory a launch asks for: a full unit with two stages.
template <bool FromSlab>
TVX_HOST_DEVICE std::uint64_t preferred_shared(std::uint32_t tile_rows, std::uint32_t tile_cols,
                                               std::uint32_t r) {
  return shared_need<FromSlab>(most_row_blocks(item_row_blocks(tile_rows, tile_cols)), 2,
                               (tile_cols + 7) / 8, tile_cols, r, tile_rows == 2 && tile_cols <= 128);
}

template <bool FromSlab>
TVX_DEVICE Layout layout(std::uint32_t tile_rows, std::uint32_t tile_cols, std::uint32_t r,
                         std::uint32_t shared_bytes) {
  Layout l{};
  l.packed = tile_rows == 2 && tile_cols <= 128;
  l.r16 = l.packed ? 1 : (tile_rows + 15) / 16;
  l.c8 = (tile_cols + 7) / 8;
  const std::uint32_t step = item_row_blocks(tile_rows, tile_cols);
  std::uint32_t most = most_row_blocks(step);
  l.stages = 2;
  while (most > step && shared_need<FromSlab>(most, 2, l.c8, tile_cols, r, l.packed) > shared_bytes) {
    most -= step;
  }
  if (shared_need<FromSlab>(most, 2, l.c8, tile_cols, r, l.packed) > shared_bytes) l.stages = 1;
  l.row_blocks = most;
  l.stage_bytes = std::uint32_t((16 * most + 8 * l.c8) * r);
  l.window = l.packed ? packed_items * most : most / l.r16;
  return l;
}

// One of a thread's 16-byte chunks of every step: the global row it copies (bit 31: a B^T row;
// `none` for padding) and where it goes (staged row << 16 | chunk of the row).
struct Chunk {
  std::uint32_t source;
  std::uint32_t place;
};
constexpr std::uint32_t none = 0xFFFFFFFFu;
constexpr std::uint32_t from_bt = 0x80000000u;

// 16 bytes of a row from position p: one vector load when the row is 16-byte aligned.
TVX_DEVICE dev::U32x4 load_16(const std::int8_t* p, bool aligned) {
  if (aligned) return dev::load_u32x4(p);
  std::uint32_t w[4];
  TVX_UNROLL
  for (int i = 0; i < 4; ++i) w[i] = tile::strip_word(p + 4 * i);
  return {w[0], w[1], w[2], w[3]};
}

// The noisy bytes of 16 positions of a row: its bytes plus F[x] - F[y], saturated.
TVX_DEVICE dev::U32x4 noisy_16(const std::int8_t* row, const std::int8_t* factors,
                               const std::uint32_t* pairs, std::uint64_t p, std::uint32_t r,
                               bool aligned) {
  const dev::U32x4 base = load_16(row + p, aligned);
  const std::uint32_t in[4] = {base.x, base.y, base.z, base.w};
  std::uint32_t out[4] = {0, 0, 0, 0};
  TVX_UNROLL
  for (int v = 0; v < 4; ++v) {
    const dev::U32x4 xy = dev::load_u32x4(pairs + 2 * p + 8 * v);
    const dev::U32x4 xy2 = dev::load_u32x4(pairs + 2 * p + 8 * v + 4);
    const std::uint32_t pair[8] = {xy.x, xy.y, xy.z, xy.w, xy2.x, xy2.y, xy2.z, xy2.w};
    TVX_UNROLL
    for (int b = 0; b < 4; ++b) {
      const std::uint32_t x = pair[2 * b], y = pair[2 * b + 1];
      const std::int8_t value = noise::noisy_value(std::int8_t(in[v] >> (8 * b)),
                                                   factors[x < r ? x : r - 1],
                                                   factors[y < r ? y : r - 1]);
      out[v] |= std::uint32_t(std::uint8_t(value)) << (8 * b);
    }
  }
  return {out[0], out[1], out[2], out[3]};
}

// The bits of `word` (items base .. base + 31 of a window) for items `from` on.
TVX_DEVICE std::uint32_t starts_from(std::uint32_t word, std::uint32_t base, std::uint32_t from) {
  if (from <= base) return word;
  return from - base < 32 ? word >> (from - base) << (from - base) : 0u;
}

// The MMAs of one rank step for a warp's M x N blocks, over `slices` 32-byte slices of the
// stage: the fragments of A x4 per block row, of B^T x4 per two block columns, at the lane's
// rows (at = row * r) and chunks (2 kk + h sits at (2 kk + h) ^ x = 2 kk ^ (h ^ x), x < 8).
template <int M, int N>
TVX_DEVICE void multiply_blocks(std::int32_t (&acc)[warp_m16][warp_n8][4],
                                const unsigned char* stage, const std::uint32_t (&a_at)[warp_m16],
                                const std::uint32_t (&a_xor)[warp_m16],
                                const std::uint32_t (&b_at)[warp_n8 / 2],
                                const std::uint32_t (&b_xor)[warp_n8 / 2], std::uint32_t slices) {
  TVX_NO_UNROLL
  for (std::uint32_t kk = 0; kk < slices; ++kk) {
    std::uint32_t af[M][4], bf[(N + 1) / 2][4];
    TVX_UNROLL
    for (int i = 0; i < M; ++i) dev::ldmatrix_x4(af[i], stage + a_at[i] + 16 * ((2 * kk) ^ a_xor[i]));
    TVX_UNROLL
    for (int j = 0; j < (N + 1) / 2; ++j) {
      dev::ldmatrix_x4(bf[j], stage + b_at[j] + 16 * ((2 * kk) ^ b_xor[j]));
    }
    TVX_UNROLL
    for (int i = 0; i < M; ++i) {
      TVX_UNROLL
      for (int j = 0; j < N; ++j) {
        const std::uint32_t b2[2] = {bf[j / 2][2 * (j % 2)], bf[j / 2][2 * (j % 2) + 1]};
        dev::mma_m16n8k32_s8(acc[i][j], af[i], b2, acc[i][j]);
      }
    }
  }
}

// multiply_blocks for the warp's tile of m x n blocks (m <= 2, n <= 4); three columns run as
// four, the fourth block's rows those of the last one again and its accumulators never read.
// Few cases, so that the compiler branches instead of jumping through a table the SASS does not
// show.
TVX_DEVICE void multiply(std::uint32_t m, std::uint32_t n, std::int32_t (&acc)[warp_m16][warp_n8][4],
                         const unsigned char* stage, const std::uint32_t (&a_at)[warp_m16],
                         const std::uint32_t (&a_xor)[warp_m16],
                         const std::uint32_t (&b_at)[warp_n8 / 2],
                         const std::uint32_t (&b_xor)[warp_n8 / 2], std::uint32_t slices) {
  if (m == 2) {
    if (n > 2) return multiply_blocks<2, 4>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
    if (n == 2) return multiply_blocks<2, 2>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
    return multiply_blocks<2, 1>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
  }
  if (n > 2) return multiply_blocks<1, 4>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
  if (n == 2) return multiply_blocks<1, 2>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
  return multiply_blocks<1, 1>(acc, stage, a_at, a_xor, b_at, b_xor, slices);
}

}  // namespace

// A block draws units from windows of consecutive items (window b, b + grid, ...): a unit is a
// run of the window's items that share the B^T row base and key slot, so its B^T rows are
// staged once for all of them. Its items' rows fill 16-row blocks: each item R16 blocks, or,
// for two-row tiles of at most 128 columns, eight items to a block (item q of a block on rows
// 2q, 2q + 1). Warps own up to 2 x 4 of the unit's 16 x 8 MMA blocks, their accumulators kept
// in registers across the rank steps; a step's inner hash leaves a warp as one XOR per item.
//
// Each rank step: threads load their 16-byte chunks of the next step, the owning warps run the
// step's MMAs, fold them into the items' XOR slots, then store the next step into the other
// stage; one barrier, after which thread s mixes item s's inner hash into its message.
template <bool FromSlab>
__global__ void __launch_bounds__(512)
    k_tc_fused(const std::int8_t* a, const std::int8_t* bt, const dev::nk_u8x32* a_keys,
               const dev::nk_u8x32* bt_keys, const std::uint32_t* a_pairs,
               const std::uint32_t* bt_pairs, const std::uint32_t* row_offsets,
               const std::uint32_t* col_offsets, const tvx_tile_item* items,
               std::uint32_t item_count, dev::nk_u32x8 target, std::uint32_t tile_rows,
               std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r, std::uint32_t job_tag,
               std::uint32_t config_id, std::uint32_t* msg_out, std::uint8_t* jackpot_out,
               std::int32_t* hit_out, std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out,
               tvx_trigger* triggers, std::uint32_t* counter, std::uint32_t capacity,
               const std::int8_t* slab_a, const std::int8_t* slab_bt) {
  TVX_SHARED(std::uint32_t[2][max_unit_items], item_x);  // a step's XOR per item, by parity
  TVX_SHARED(std::uint32_t[2], run_starts);              // bit i: window item i starts a run
  TVX_SHARED(std::uint32_t[packed_items][16], first_messages);
  TVX_SHARED(std::uint32_t[max_unit_rows], row_sources);  // the unit's staged rows' global rows
  TVX_DYNAMIC_SHARED(shared);

  const Layout l = layout<FromSlab>(tile_rows, tile_cols, r, dev::dynamic_shared_bytes());
  unsigned char* const stage_base = shared;
  auto* const factor_base =
      reinterpret_cast<std::int8_t*>(shared + std::uint64_t(l.stages) * l.stage_bytes);
  auto* const more_messages = reinterpret_cast<std::uint32_t*>(
      reinterpret_cast<unsigned char*>(factor_base) +
      (FromSlab ? 0 : (16 * std::uint64_t(l.row_blocks) + tile_cols) * r));

  const unsigned t = threadIdx.x, warp = t / 32, lane = t % 32;
  const std::uint32_t steps = tile::rank_steps(k, r);
  const std::uint32_t slices = r / 32, chunks_per_row = r / 16;
  const std::int8_t* const a_rows_base = FromSlab ? slab_a : a;
  const std::int8_t* const bt_rows_base = FromSlab ? slab_bt : bt;
  const bool aligned = k % 16 == 0 &&
                       (reinterpret_cast<std::uintptr_t>(a_rows_base) |
                        reinterpret_cast<std::uintptr_t>(bt_rows_base)) % 16 == 0;
  if (t < 2 * max_unit_items) item_x[t / max_unit_items][t % max_unit_items] = 0;

  for (std::uint64_t w0 = std::uint64_t(blockIdx.x) * l.window; w0 < item_count;
       w0 += std::uint64_t(gridDim.x) * l.window) {
    const std::uint32_t window = std::uint32_t(
        item_count - w0 < l.window ? item_count - w0 : l.window);
    // Runs: item i starts one when it is the first or differs from item i - 1 in its B^T row
    // base or key slot.
    if (t < 2) run_starts[t] = 0;
    __syncthreads();
    if (t < window) {
      const std::uint64_t i = w0 + t;
      if (t == 0 || items[i].bt_row_base != items[i - 1].bt_row_base ||
          tile::key_index(items[i]) != tile::key_index(items[i - 1])) {
        atomicXor(&run_starts[t / 32], 1u << (t % 32));
      }
    }
    __syncthreads();
    for (std::uint32_t begin = 0; begin < window;) {
      // The run ends at the next start after `begin`, or at the window's end (read from shared
      // memory each time: no register holds the starts across a unit).
      const std::uint32_t low = starts_from(run_starts[0], 0, begin + 1);
      const std::uint32_t high = starts_from(run_starts[1], 32, begin + 1);
      const std::uint32_t next = low != 0    ? dev::lowest_set_bit(low)
                                 : high != 0 ? 32 + dev::lowest_set_bit(high)
                                             : window;
      const std::uint32_t end = next < window ? next : window;
      const std::uint32_t count = end - begin;
      const std::uint64_t first = w0 + begin;
      begin = end;

      const tvx_tile_item lead = items[first];
      const std::uint32_t slot = tile::key_index(lead);
      // Staged A row q: in a packed unit row q % 2 of item q / 2; else row q % (16 R16) of
      // item q / (16 R16). Staged B^T row j: column j of the tile.
      const std::uint32_t rows_per_item = l.packed ? 2 : 16 * l.r16;
      const std::uint32_t row_blocks =
          l.packed ? (count + packed_items - 1) / packed_items : count * l.r16;
      const std::uint32_t a_stage_rows = 16 * row_blocks;
      const std::uint32_t unit_rows = a_stage_rows + 8 * l.c8;
      const std::uint32_t a_factor_rows = count * tile_rows;
      // Items of 2 or 16 staged rows are found by a shift (the others by a division).
      const std::uint32_t item_shift = l.packed ? 1 : l.r16 == 1 ? 4 : 32;
      const auto item_of = [&](std::uint32_t row) {
        return item_shift < 32 ? row >> item_shift : row / rows_per_item;
      };
      const auto in_tile_of = [&](std::uint32_t row) {
        return item_shift < 32 ? row & (rows_per_item - 1) : row % rows_per_item;
      };
      // Staged row `row`'s global row (from_bt set for B^T), or none for padding.
      const auto global_row = [&](std::uint32_t row) -> std::uint32_t {
        if (row < a_stage_rows) {
          const std::uint32_t item = item_of(row), in_tile = in_tile_of(row);
          if (item >= count || in_tile >= tile_rows) return none;
          return row_offsets[in_tile] + items[first + item].a_row_base;
        }
        const std::uint32_t j = row - a_stage_rows;
        return j < tile_cols ? (col_offsets[j] + lead.bt_row_base) | from_bt : none;
      };
      // The noise factors of staged row `row` (on the fly).
      const auto factors_of = [&](std::uint32_t row) {
        const std::uint32_t index = row < a_stage_rows ? item_of(row) * tile_rows + in_tile_of(row)
                                                       : a_factor_rows + row - a_stage_rows;
        return factor_base + std::uint64_t(index) * r;
      };

      // Each staged row's source, found once for all the unit's steps.
      for (std::uint32_t row = t; row < unit_rows; row += tc_threads) {
        row_sources[row] = global_row(row);
      }
      if constexpr (!FromSlab) {
        noise::fill_factor_rows(
            factor_base, a_factor_rows,
            [&](std::uint32_t q) {
              return row_offsets[q % tile_rows] + items[first + q / tile_rows].a_row_base;
            },
            dev::words_from_bytes(a_keys[slot]), noise::a_label(), r, t, tc_threads);
        noise::fill_factor_rows(
            factor_base + std::uint64_t(a_factor_rows) * r, tile_cols,
            [&](std::uint32_t j) { return col_offsets[j] + lead.bt_row_base; },
            dev::words_from_bytes(bt_keys[slot]), noise::bt_label(), r, t, tc_threads);
      }
      __syncthreads();

      // The value of chunk `c` in step `step`, and where it goes.
      const auto chunk_value = [&](Chunk c, std::uint32_t step) {
        const std::uint32_t row = c.place >> 16, chunk = c.place & 0xFFFFu;
        const std::int8_t* const base = (c.source & from_bt) != 0 ? bt_rows_base : a_rows_base;
        const std::int8_t* const bytes = base + std::uint64_t(c.source & ~from_bt) * k;
        const std::uint64_t p = std::uint64_t(step) * r + 16 * chunk;
        if constexpr (FromSlab) {
          return load_16(bytes + p, aligned);
        } else {
          const std::uint32_t* pairs = (c.source & from_bt) != 0 ? bt_pairs : a_pairs;
          return noisy_16(bytes, factors_of(row), pairs, p, r, aligned);
        }
      };
      // Where a chunk goes: chunk_xor with its divisor 8 / p as a shift.
      const std::uint32_t xor_mask = (chunks_per_row & (0u - chunks_per_row)) < 8
                                         ? (chunks_per_row & (0u - chunks_per_row)) - 1
                                         : 7;
      const std::uint32_t xor_shift = 3 - dev::lowest_set_bit(xor_mask + 1);
      const auto chunk_at = [&](Chunk c) {
        const std::uint32_t row = c.place >> 16, chunk = c.place & 0xFFFFu;
        return row * r + 16 * (chunk ^ ((row >> xor_shift) & xor_mask));
      };
      const bool outputs = noisy_a_out != nullptr || noisy_bt_out != nullptr;
      const std::uint32_t unit_chunks = unit_rows * chunks_per_row;
      const auto chunk_of = [&](std::uint32_t id) {
        const std::uint32_t row = id / chunks_per_row;
        return Chunk{id < unit_chunks ? row_sources[row] : none, row << 16 | id % chunks_per_row};
      };
      // Stages step `step` into `stage`: thread `stager` of `stagers` takes chunks stager,
      // stager + stagers, ..., four at a time so that their loads are in flight together.
      const auto stage_step = [&](unsigned char* stage, std::uint32_t step, std::uint32_t stager,
                                  std::uint32_t stagers) {
        constexpr std::uint32_t batch = batch_chunks<FromSlab>;
        const auto stage_batch = [&](const Chunk (&c)[batch]) {
          dev::U32x4 v[batch]{};
          TVX_UNROLL
          for (std::uint32_t j = 0; j < batch; ++j) {
            if (c[j].source != none) v[j] = chunk_value(c[j], step);
          }
          TVX_UNROLL
          for (std::uint32_t j = 0; j < batch; ++j) {
            if (c[j].source == none) continue;
            dev::store_u32x4(stage + chunk_at(c[j]), v[j]);
          }
        };
        if ((chunks_per_row & (chunks_per_row - 1)) == 0 && stagers % chunks_per_row == 0) {
          // A power-of-two chunk count dividing the stagers: each stager keeps one chunk
          // position and walks rows, no division per chunk.
          const std::uint32_t shift = dev::lowest_set_bit(chunks_per_row);
          const std::uint32_t chunk = stager & (chunks_per_row - 1), stride = stagers >> shift;
          for (std::uint32_t row0 = stager >> shift; row0 < unit_rows; row0 += batch * stride) {
            Chunk c[batch];
            TVX_UNROLL
            for (std::uint32_t j = 0; j < batch; ++j) {
              const std::uint32_t row = row0 + j * stride;
              c[j] = {row < unit_rows ? row_sources[row] : none, row << 16 | chunk};
            }
            stage_batch(c);
          }
          return;
        }
        for (std::uint32_t id0 = stager; id0 < unit_chunks; id0 += batch * stagers) {
          Chunk c[batch];
          TVX_UNROLL
          for (std::uint32_t j = 0; j < batch; ++j) c[j] = chunk_of(id0 + j * stagers);
          stage_batch(c);
        }
      };

      // This warp's MMA blocks: a tile of up to 2 x 4 blocks, fewer when the unit has few, so
      // that up to eight warps share the blocks.
      const std::uint32_t blocks = row_blocks * l.c8;
      const std::uint32_t want = blocks < 8 ? blocks : 8;
      // Tiles in the order of the shared bytes they read per MMA: 2 x 4, 1 x 4, 2 x 2, 1 x 2,
      // 2 x 1, 1 x 1 blocks; the first that gives enough warps. Each gives at most twice the
      // tiles of the one before, so at most 16.
      std::uint32_t tm = 1, tn = 1;
      for (std::uint32_t shape = 0; shape < 6; ++shape) {
        const std::uint32_t m = shape == 1 || shape == 3 || shape == 5 ? 1 : 2;
        const std::uint32_t n = shape < 2 ? 4 : shape < 4 ? 2 : 1;
        if (((row_blocks + m - 1) / m) * ((l.c8 + n - 1) / n) >= want) {
          tm = m, tn = n;
          break;
        }
      }
      const std::uint32_t tile_cols8 = (l.c8 + tn - 1) / tn;
      const std::uint32_t warp_tiles = ((row_blocks + tm - 1) / tm) * tile_cols8;
      const bool owns = warp < warp_tiles;
      const std::uint32_t rb0 = tm * (warp / tile_cols8), cb0 = tn * (warp % tile_cols8);
      // This warp's blocks: its tile, cut at the unit's last block row and column.
      const std::uint32_t tile_m = rb0 + tm <= row_blocks ? tm : row_blocks - rb0;
      const std::uint32_t tile_n = cb0 + tn <= l.c8 ? tn : l.c8 - cb0;
      const std::uint32_t g = lane / 4;
      // The ldmatrix rows this lane addresses, as row * r and the row's chunk XOR with the
      // lane's half: A x4 per block row (lanes 0-15 rows 0-15 at chunk 2 kk, lanes 16-31 at
      // 2 kk + 1), B^T x4 per two block columns (lanes 0-7 and 8-15 rows 0-7 at chunks 2 kk and
      // 2 kk + 1, lanes 16-31 the next block's, the last block's again past the end).
      std::uint32_t a_at[warp_m16], a_xor[warp_m16], b_at[warp_n8 / 2], b_xor[warp_n8 / 2];
      TVX_UNROLL
      for (int i = 0; i < warp_m16; ++i) {
        const std::uint32_t row = 16 * (rb0 + i) + lane % 8 + 8 * (lane / 8 % 2);
        a_at[i] = row * r;
        a_xor[i] = chunk_xor(row, chunks_per_row) ^ (lane / 16);
      }
      TVX_UNROLL
      for (int j = 0; j < warp_n8 / 2; ++j) {
        const std::uint32_t cb = cb0 + 2 * j + lane / 16;
        const std::uint32_t row = a_stage_rows + 8 * (cb < l.c8 ? cb : l.c8 - 1) + lane % 8;
        b_at[j] = row * r;
        b_xor[j] = chunk_xor(row, chunks_per_row) ^ (lane / 8 % 2);
      }

      // What this lane's accumulators fold into: bits 2 j and 2 j + 1 of `columns` keep the
      // columns 8 (cb0 + j) + 2 (lane mod 4) + {0, 1} inside the tile; per block row i the
      // item (packed: the lanes' first item; else the row block's item) and, unpacked, bits
      // 2 i and 2 i + 1 of `rows_kept` the rows g and g + 8 inside the tile.
      std::uint32_t columns = 0, rows_kept = 0, fold_item[warp_m16];
      TVX_UNROLL
      for (int j = 0; j < warp_n8; ++j) {
        const std::uint32_t col = 8 * (cb0 + j) + 2 * (lane % 4);
        columns |= (col < tile_cols ? 1u : 0u) << (2 * j) | (col + 1 < tile_cols ? 1u : 0u) << (2 * j + 1);
      }
      TVX_UNROLL
      for (int i = 0; i < warp_m16; ++i) {
        const std::uint32_t rb = rb0 + i;
        const std::uint32_t row = 16 * (rb % l.r16) + g;
        rows_kept |= (row < tile_rows ? 1u : 0u) << (2 * i) | (row + 8 < tile_rows ? 1u : 0u) << (2 * i + 1);
        fold_item[i] = l.packed ? packed_items * rb + lane / 8 : rb / l.r16;
      }

      std::uint32_t* const msg =
          t < packed_items ? first_messages[t] : more_messages + 16 * (t - packed_items);
      if (t < count) {
        TVX_UNROLL
        for (int i = 0; i < 16; ++i) msg[i] = 0;
      }
      std::int32_t acc[warp_m16][warp_n8][4] = {};
      // With two stages, the warps that own no MMA blocks (when at least half do not) stage
      // the next rank step while the others multiply; else every thread stages after its MMAs.
      // The first step, which nothing overlaps, every thread stages.
      const bool split = l.stages == 2 && warp_tiles <= tc_threads / 64;
      const std::uint32_t stagers = split ? tc_threads - 32 * warp_tiles : tc_threads;
      const bool stages_next = !split || !owns;
      const std::uint32_t stager = split ? t - 32 * warp_tiles : t;
      // Pass c stages rank step c (c < E) and multiplies step c - 1 (c >= 1).
      for (std::uint32_t c = 0; c <= steps; ++c) {
        const std::uint32_t step = c - 1;
        unsigned char* const stage = stage_base + (l.stages == 2 ? step % 2 : 0) * l.stage_bytes;
        unsigned char* const next = stage_base + (l.stages == 2 ? c % 2 : 0) * l.stage_bytes;

        if (owns && c >= 1) {
          multiply(tile_m, tile_n, acc, stage, a_at, a_xor, b_at, b_xor, slices);
          // Each block row's inner hash per item: the XOR of its accumulators inside the tile
          // (blocks past the unit's last column lie past tile_cols, so the column mask drops
          // them).
          std::uint32_t* const fold = item_x[step % 2];
          TVX_UNROLL
          for (int i = 0; i < warp_m16; ++i) {
            if (std::uint32_t(i) >= tile_m) continue;
            std::uint32_t lo = 0, hi = 0;
            TVX_UNROLL
            for (int j = 0; j < warp_n8; ++j) {
              const std::uint32_t first = (columns >> (2 * j)) & 1u, second = (columns >> (2 * j + 1)) & 1u;
              lo ^= (std::uint32_t(acc[i][j][0]) & (0u - first)) ^ (std::uint32_t(acc[i][j][1]) & (0u - second));
              hi ^= (std::uint32_t(acc[i][j][2]) & (0u - first)) ^ (std::uint32_t(acc[i][j][3]) & (0u - second));
            }
            if (l.packed) {
              // Rows g, g + 8 belong to items 8 rb + g / 2 and that + 4: lanes 8 q .. 8 q + 7
              // hold both rows of item q.
              TVX_UNROLL
              for (int m = 4; m >= 1; m /= 2) {
                lo ^= __shfl_xor_sync(~0u, lo, m);
                hi ^= __shfl_xor_sync(~0u, hi, m);
              }
              const std::uint32_t item = fold_item[i];
              if (lane % 8 == 0 && item < count) atomicXor(&fold[item], lo);
              if (lane % 8 == 0 && item + 4 < count) atomicXor(&fold[item + 4], hi);
            } else {
              std::uint32_t x = (lo & (0u - (rows_kept >> (2 * i) & 1u))) ^
                                (hi & (0u - (rows_kept >> (2 * i + 1) & 1u)));
              TVX_UNROLL
              for (int m = 16; m >= 1; m /= 2) x ^= __shfl_xor_sync(~0u, x, m);
              if (lane == 0) atomicXor(&fold[fold_item[i]], x);
            }
          }
        }

        // One stage is refilled only once every warp is done with it.
        if (l.stages == 1) __syncthreads();
        if (c < steps && (stages_next || c == 0)) {
          stage_step(next, c, c == 0 ? t : stager, c == 0 ? tc_threads : stagers);
        }
        __syncthreads();
        if (c >= 1 && t < count) {
          tile::mix_inner_hash(msg, step, item_x[step % 2][t]);
          item_x[step % 2][t] = 0;
        }
      }

      // The noisy-strip outputs, made again apart from the steps so that staging stays lean:
      // every position of every staged row, those from E r on (no product) included.
      if (outputs) {
        const std::uint64_t rest = k;
        for (std::uint64_t e = t; e < unit_rows * rest; e += tc_threads) {
          const std::uint32_t row = std::uint32_t(e / rest);
          const std::uint64_t p = e % rest;
          const std::uint32_t source = global_row(row);
          if (source == none) continue;
          const std::int8_t* const base = (source & from_bt) != 0 ? bt_rows_base : a_rows_base;
          std::int8_t v = base[std::uint64_t(source & ~from_bt) * k + p];
          if constexpr (!FromSlab) {
            const std::uint32_t* pairs = (source & from_bt) != 0 ? bt_pairs : a_pairs;
            const std::uint32_t x = pairs[2 * p], y = pairs[2 * p + 1];
            const std::int8_t* f = factors_of(row);
            v = noise::noisy_value(v, f[x < r ? x : r - 1], f[y < r ? y : r - 1]);
          }
          if (row < a_stage_rows) {
            if (noisy_a_out != nullptr) {
              noisy_a_out[((first + row / rows_per_item) * tile_rows + row % rows_per_item) * k +
                          p] = v;
            }
          } else if (noisy_bt_out != nullptr) {
            for (std::uint32_t i = 0; i < count; ++i) {
              noisy_bt_out[((first + i) * tile_cols + row - a_stage_rows) * k + p] = v;
            }
          }
        }
      }

      if (t < count) {
        const std::uint64_t n = first + t;
        const tvx_tile_item item = items[n];
        const tile::TriggerFields fields{job_tag,         config_id,       item.row_origin,
                                         item.col_origin, item.work_index, steps,
                                         tile_rows,       tile_cols};
        std::uint8_t msg_bytes[64];
        std::uint32_t hash_words[8];
        tile::tile_epilogue(
            msg, msg_bytes, hash_words,
            dev::words_from_bytes(a_keys[tile::key_index(items[first])]), target, fields,
            {msg_out == nullptr ? nullptr : msg_out + 16 * n,
             jackpot_out == nullptr ? nullptr : jackpot_out + 32 * n,
             hit_out == nullptr ? nullptr : hit_out + n, triggers, counter, capacity});
      }
      // The next unit's factors and first step reuse this unit's shared memory.
      __syncthreads();
    }
  }
}

TVX_KERNEL_STATIC_SHARED(k_tc_fused<false>, tc_static_shared);
TVX_KERNEL_STATIC_SHARED(k_tc_fused<true>, tc_static_shared);

namespace {

thread_local tile::ErrorText module_error;

template <bool FromSlab>
int launch_instance(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
           const std::uint8_t* a_keys, const std::uint8_t* bt_keys, const std::uint32_t* a_pairs,
           const std::uint32_t* bt_pairs, const std::uint32_t* row_offsets,
           const std::uint32_t* col_offsets, const tvx_tile_item* items, std::uint32_t item_count,
           const std::uint32_t* target, std::uint32_t tile_rows, std::uint32_t tile_cols,
           std::uint32_t k, std::uint32_t r, std::uint32_t job_tag, std::uint32_t config_id,
           std::uint32_t* msg_out, std::uint8_t* jackpot_out, std::int32_t* hit_out,
           std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out, tvx_trigger* triggers,
           std::uint32_t* counter, std::uint32_t capacity, const std::int8_t* slab_a,
           const std::int8_t* slab_bt, std::uint32_t max_grid) {
  const std::uint64_t r16 = (std::uint64_t(tile_rows) + 15) / 16;
  const std::uint64_t c8 = (std::uint64_t(tile_cols) + 7) / 8;
  if (tile_rows == 0 || tile_cols == 0 || r % 32 != 0 || r16 * c8 > 16 ||
      std::uint64_t(tile_rows) * tile_cols > 256) {
    return TVX_E_UNSUPPORTED;
  }
  // What each instance reads must be there; r = 0 has no rank steps to divide k into.
  const bool given = FromSlab ? slab_a != nullptr && slab_bt != nullptr
                              : a != nullptr && bt != nullptr && bt_keys != nullptr &&
                                    a_pairs != nullptr && bt_pairs != nullptr;
  if (!given || a_keys == nullptr || row_offsets == nullptr || col_offsets == nullptr ||
      items == nullptr || target == nullptr || r == 0) {
    return TVX_E_INVALID;
  }
  gpu::DeviceProperties properties;
  if (!tile::select_device(device, properties, module_error)) return TVX_E_GPU;
  if (properties.major < 8) return TVX_E_UNSUPPORTED;
  const std::uint64_t staged = (8 * c8 + 16 * r16) * r;
  const std::uint64_t shared = FromSlab ? staged : staged + (tile_cols + 16 * r16) * r;
  if (shared > properties.shared_memory_per_block_optin) {
    module_error.write("shared %llu exceeds device limit", static_cast<unsigned long long>(shared));
    return TVX_E_UNSUPPORTED;
  }
  // The kernel's static shared memory counts against the same limit, so a size the limit
  // alone allows may still need the fallback.
  const void* kernel = reinterpret_cast<const void*>(&k_tc_fused<FromSlab>);
  std::size_t limit = 0;
  if (!tile::dynamic_shared_limit(kernel, device, properties.shared_memory_per_block_optin, limit,
                                  module_error)) {
    return TVX_E_GPU;
  }
  if (shared > limit) {
    module_error.write("shared %llu exceeds device limit", static_cast<unsigned long long>(shared));
    return TVX_E_UNSUPPORTED;
  }
  // The kernel needs `shared` (one item, one stage); it lays out more rows and a second stage
  // in what it is given, up to the limit.
  const std::uint64_t wanted = preferred_shared<FromSlab>(tile_rows, tile_cols, r);
  const std::uint64_t launch_shared = std::max<std::uint64_t>(shared, std::min<std::uint64_t>(wanted, limit));
  const std::uint32_t grid = tile::resident_grid(kernel, tc_threads, launch_shared,
                                                 properties.multiprocessor_count, item_count,
                                                 max_grid);
  dev::nk_u32x8 target_words;
  std::memcpy(target_words.words, target, sizeof target_words.words);
  if (const int error = dev::launch(
          k_tc_fused<FromSlab>, {grid}, {tc_threads}, launch_shared, stream, a, bt,
          reinterpret_cast<const dev::nk_u8x32*>(a_keys),
          reinterpret_cast<const dev::nk_u8x32*>(bt_keys), a_pairs, bt_pairs, row_offsets,
          col_offsets, items, item_count, target_words, tile_rows, tile_cols, k, r, job_tag,
          config_id, msg_out, jackpot_out, hit_out, noisy_a_out, noisy_bt_out, triggers, counter,
          capacity, slab_a, slab_bt)) {
    module_error.write("launch: %s", gpu::get_error_string(error));
    return TVX_E_UNSUPPORTED;
  }
  return TVX_OK;
}

}  // namespace

int launch_tc_fused(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                    const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                    const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                    const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                    const tvx_tile_item* items, std::uint32_t item_count,
                    const std::uint32_t* target, std::uint32_t tile_rows,
                    std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                    std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                    std::uint8_t* jackpot_out, std::int32_t* hit_out, std::int8_t* noisy_a_out,
                    std::int8_t* noisy_bt_out, tvx_trigger* triggers, std::uint32_t* counter,
                    std::uint32_t capacity, const std::int8_t* slab_a, const std::int8_t* slab_bt,
                    std::uint32_t max_grid) {
  return launch_instance<false>(device, stream, a, bt, a_keys, bt_keys, a_pairs, bt_pairs,
                                row_offsets, col_offsets, items, item_count, target, tile_rows,
                                tile_cols, k, r, job_tag, config_id, msg_out, jackpot_out,
                                hit_out, noisy_a_out, noisy_bt_out, triggers, counter, capacity,
                                slab_a, slab_bt, max_grid);
}

int launch_tc_fused_slab(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                         const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                         const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                         const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                         const tvx_tile_item* items, std::uint32_t item_count,
                         const std::uint32_t* target, std::uint32_t tile_rows,
                         std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                         std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                         std::uint8_t* jackpot_out, std::int32_t* hit_out,
                         std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out,
                         tvx_trigger* triggers, std::uint32_t* counter, std::uint32_t capacity,
                         const std::int8_t* slab_a, const std::int8_t* slab_bt,
                         std::uint32_t max_grid) {
  return launch_instance<true>(device, stream, a, bt, a_keys, bt_keys, a_pairs, bt_pairs,
                               row_offsets, col_offsets, items, item_count, target, tile_rows,
                               tile_cols, k, r, job_tag, config_id, msg_out, jackpot_out, hit_out,
                               noisy_a_out, noisy_bt_out, triggers, counter, capacity, slab_a,
                               slab_bt, max_grid);
}

const char* error_text() { return module_error.text; }

}  // namespace tvx::tc_fused_kernels
