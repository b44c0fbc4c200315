// The tensor-core module: k_tc_fused, tile items as int8 m16n8k32 MMAs over noisy rows staged in
// shared memory, from the base matrices and noise factors (instance false) or from the noisy
// slab (instance true).

#include <cstring>

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/ldmatrix.h"
#include "pack/kernels/device/mma.h"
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
constexpr std::uint32_t max_group = 8;

// Staged rows are r bytes (a multiple of 32) in 16-byte chunks; chunk c of row q sits at chunk
// c ^ (q & mask), mask + 1 the largest power of two up to 8 that divides the chunk count, so the
// eight row addresses of an 8 x 8 matrix load fall in distinct banks whenever r allows it.
TVX_DEVICE std::uint32_t stage_mask(std::uint32_t r) {
  const std::uint32_t chunks = r / 16;
  const std::uint32_t p = chunks & (0u - chunks);
  return (p < 8 ? p : 8) - 1;
}

TVX_DEVICE std::uint32_t stage_offset(std::uint32_t row, std::uint32_t byte, std::uint32_t r,
                                      std::uint32_t mask) {
  return row * r + 16 * ((byte / 16) ^ (row & mask)) + byte % 16;
}

// Item f continues the run of the item before it: flagged, with the same B^T row base and key.
TVX_DEVICE bool linked(const tvx_tile_item* items, std::uint32_t f) {
  return f > 0 && tile::continues_previous(items[f]) &&
         items[f].bt_row_base == items[f - 1].bt_row_base &&
         tile::key_index(items[f]) == tile::key_index(items[f - 1]);
}

// Whether a leader takes item f: f lies 1..7 items past the start of its linked run. A flagged
// item no leader takes (its run broken, or too far from the start) runs alone.
TVX_DEVICE bool taken_by_leader(const tvx_tile_item* items, std::uint32_t f) {
  std::uint32_t back = 0;
  while (back < max_group && linked(items, f - back)) ++back;
  return back >= 1 && back < max_group;
}

// One run of N MMAs over consecutive 32-byte slices from `slice`, unrolled: each slice's
// fragments are loaded right before its MMA, so a run holds one slice's fragments at a time.
template <int N>
TVX_DEVICE void mma_run(std::int32_t (&d)[4], const unsigned char* stage_a,
                        const unsigned char* stage_b, std::uint32_t a_row, std::uint32_t a_half,
                        std::uint32_t b_row, std::uint32_t b_half, std::uint32_t slice,
                        std::uint32_t r, std::uint32_t mask) {
  TVX_UNROLL
  for (int s = 0; s < N; ++s) {
    const std::uint32_t byte = 32 * (slice + s);
    std::uint32_t af[4];
    std::uint32_t bf[2];
    dev::ldmatrix_x4(af, stage_a + stage_offset(a_row, byte + a_half, r, mask));
    dev::ldmatrix_x2(bf, stage_b + stage_offset(b_row, byte + b_half, r, mask));
    dev::mma_m16n8k32_s8(d, af, bf, d);
  }
}

// Where a block's staged rows come from for the current item or group.
struct RowSource {
  const std::int8_t* row;     // the row's bytes at positions 0 .. k
  const std::int8_t* factors; // its noise factors (on the fly only)
  const std::uint32_t* pairs; // its matrix's pairs (on the fly only)
};

template <bool FromSlab>
TVX_DEVICE std::int8_t staged_byte(const RowSource& s, std::uint64_t p, std::uint32_t r) {
  if constexpr (FromSlab) {
    return s.row[p];
  } else {
    const std::uint32_t x = s.pairs[2 * p], y = s.pairs[2 * p + 1];
    return noise::noisy_value(s.row[p], s.factors[x < r ? x : r - 1],
                              s.factors[y < r ? y : r - 1]);
  }
}

}  // namespace

// Warp arrangement: warp w < R16 * C8 owns the 16 x 8 output block at tile rows 16 (w div C8)
// and tile columns 8 (w mod C8) for the whole item; its accumulators stay in the four
// registers d of each lane across all rank steps, and only a step's XOR leaves the warp.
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
  TVX_SHARED(std::uint32_t[16], red);
  TVX_SHARED(std::uint32_t[128], redg);
  TVX_SHARED(std::uint32_t[16], msg);
  TVX_SHARED(std::uint32_t[8 * 16], msgg);
  TVX_SHARED(std::uint8_t[64], msg_bytes);
  TVX_SHARED(std::uint32_t[8], hash_words);
  TVX_DYNAMIC_SHARED(shared);

  const std::uint32_t r16 = (tile_rows + 15) / 16, c8 = (tile_cols + 7) / 8;
  // Staged noisy A rows, staged noisy B^T rows, then (on the fly) the B^T and A noise factors.
  unsigned char* const stage_a = shared;
  unsigned char* const stage_b = stage_a + std::uint64_t(16 * r16) * r;
  auto* const bt_factors =
      FromSlab ? nullptr : reinterpret_cast<std::int8_t*>(stage_b + std::uint64_t(8 * c8) * r);
  std::int8_t* const a_factors = FromSlab ? nullptr : bt_factors + std::uint64_t(tile_cols) * r;

  const unsigned t = threadIdx.x, warp = t / 32, lane = t % 32;
  const bool owns = warp < r16 * c8;
  const std::uint32_t mask = stage_mask(r);
  const bool groupable = tile_rows == 2 && tile_cols <= 128;
  const std::uint32_t steps = tile::rank_steps(k, r);
  const std::uint32_t slices = r / 32;
  const std::uint32_t words_per_row = r / 4;

  for (std::uint32_t b = blockIdx.x; b < item_count; b += gridDim.x) {
    if (groupable && taken_by_leader(items, b)) continue;
    std::uint32_t members = 1;
    if (groupable && !linked(items, b)) {
      while (members < max_group && b + members < item_count && linked(items, b + members)) {
        ++members;
      }
    }
    const bool group = members >= 2;
    const tvx_tile_item leader = items[b];
    const std::uint32_t slot = tile::key_index(leader);
    const dev::Words8 a_key = dev::words_from_bytes(a_keys[slot]);
    // Staged A row q: tile row q of the item, or in a group row q mod 2 of member q div 2.
    const std::uint32_t a_rows = group ? 2 * members : tile_rows;
    const auto a_item = [&](std::uint32_t q) { return group ? b + q / 2 : b; };
    const auto a_tile_row = [&](std::uint32_t q) { return group ? q % 2 : q; };
    const auto a_global = [&](std::uint32_t q) {
      return row_offsets[a_tile_row(q)] + items[a_item(q)].a_row_base;
    };
    const auto bt_global = [&](std::uint32_t q) { return col_offsets[q] + leader.bt_row_base; };
    const auto a_source = [&](std::uint32_t q) {
      if constexpr (FromSlab) {
        return RowSource{slab_a + std::uint64_t(a_global(q)) * k, nullptr, nullptr};
      } else {
        return RowSource{a + std::uint64_t(a_global(q)) * k, a_factors + std::uint64_t(q) * r,
                         a_pairs};
      }
    };
    const auto bt_source = [&](std::uint32_t q) {
      if constexpr (FromSlab) {
        return RowSource{slab_bt + std::uint64_t(bt_global(q)) * k, nullptr, nullptr};
      } else {
        return RowSource{bt + std::uint64_t(bt_global(q)) * k, bt_factors + std::uint64_t(q) * r,
                         bt_pairs};
      }
    };
    // The noisy-strip outputs of staged row q at position p (a B^T row goes to every member).
    const auto put_a = [&](std::uint32_t q, std::uint64_t p, std::int8_t v) {
      noisy_a_out[(std::uint64_t(a_item(q)) * tile_rows + a_tile_row(q)) * k + p] = v;
    };
    const auto put_bt = [&](std::uint32_t q, std::uint64_t p, std::int8_t v) {
      for (std::uint32_t m = 0; m < members; ++m) {
        noisy_bt_out[(std::uint64_t(b + m) * tile_cols + q) * k + p] = v;
      }
    };

    if (t < 16) msg[t] = 0;
    if (t < 8 * 16) msgg[t] = 0;
    if constexpr (!FromSlab) {
      noise::fill_factor_rows(a_factors, a_rows, a_global, a_key, noise::a_label(), r, t,
                              tc_threads);
      noise::fill_factor_rows(bt_factors, tile_cols, bt_global,
                              dev::words_from_bytes(bt_keys[slot]), noise::bt_label(), r, t,
                              tc_threads);
      __syncthreads();
    }

    std::int32_t d[4] = {0, 0, 0, 0};
    for (std::uint32_t c = 0; c < steps; ++c) {
      for (std::uint32_t w = t; w < (a_rows + tile_cols) * words_per_row; w += tc_threads) {
        const bool is_a = w < a_rows * words_per_row;
        const std::uint32_t q = (is_a ? w : w - a_rows * words_per_row) / words_per_row;
        const std::uint32_t byte = 4 * (w % words_per_row);
        const std::uint64_t p = std::uint64_t(c) * r + byte;
        const RowSource source = is_a ? a_source(q) : bt_source(q);
        std::int8_t v[4];
        TVX_UNROLL
        for (int i = 0; i < 4; ++i) v[i] = staged_byte<FromSlab>(source, p + i, r);
        unsigned char* to = (is_a ? stage_a : stage_b) + stage_offset(q, byte, r, mask);
        TVX_UNROLL
        for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(v[i]);
        if (is_a && noisy_a_out != nullptr) {
          TVX_UNROLL
          for (int i = 0; i < 4; ++i) put_a(q, p + i, v[i]);
        }
        if (!is_a && noisy_bt_out != nullptr) {
          TVX_UNROLL
          for (int i = 0; i < 4; ++i) put_bt(q, p + i, v[i]);
        }
      }
      __syncthreads();

      if (owns) {
        // This lane's ldmatrix rows (lane L gives row L mod 8 of matrix L div 8) and its
        // accumulators' tile coordinates: rows g and g + 8, columns 2 (L mod 4) and that + 1.
        const std::uint32_t block_row = warp / c8, block_col = warp % c8;
        const std::uint32_t a_row = 16 * block_row + 8 * ((lane / 8) & 1) + lane % 8;
        const std::uint32_t a_half = 16 * (lane / 16);
        const std::uint32_t b_row = 8 * block_col + lane % 8;
        const std::uint32_t b_half = 16 * ((lane / 8) & 1);
        const std::uint32_t g = lane / 4;
        const std::uint32_t acc_row = 16 * block_row + g;
        const std::uint32_t acc_col = 8 * block_col + 2 * (lane % 4);
        std::uint32_t s = 0;
        for (; s + 8 <= slices; s += 8) {
          mma_run<8>(d, stage_a, stage_b, a_row, a_half, b_row, b_half, s, r, mask);
        }
        if (s + 4 <= slices) {
          mma_run<4>(d, stage_a, stage_b, a_row, a_half, b_row, b_half, s, r, mask);
          s += 4;
        }
        if (s + 2 <= slices) {
          mma_run<2>(d, stage_a, stage_b, a_row, a_half, b_row, b_half, s, r, mask);
          s += 2;
        }
        if (s + 1 <= slices) {
          mma_run<1>(d, stage_a, stage_b, a_row, a_half, b_row, b_half, s, r, mask);
        }
        // The XOR of one accumulator row's two entries, those inside the tile's columns.
        const auto in_columns = [&](std::int32_t first, std::int32_t second) {
          return (acc_col < tile_cols ? std::uint32_t(first) : 0u) ^
                 (acc_col + 1 < tile_cols ? std::uint32_t(second) : 0u);
        };
        if (!group) {
          std::uint32_t x = 0;
          if (acc_row < tile_rows) x ^= in_columns(d[0], d[1]);
          if (acc_row + 8 < tile_rows) x ^= in_columns(d[2], d[3]);
          TVX_UNROLL
          for (int m = 16; m >= 1; m /= 2) x ^= __shfl_xor_sync(~0u, x, m);
          if (lane == 0) red[warp] = x;
        } else {
          // Row g belongs to member g div 2, row g + 8 to member g div 2 + 4; the eight lanes
          // 8 (g div 2) .. + 7 hold both members' rows.
          const std::uint32_t member = g / 2;
          std::uint32_t lo = member < members ? in_columns(d[0], d[1]) : 0;
          std::uint32_t hi = member + 4 < members ? in_columns(d[2], d[3]) : 0;
          TVX_UNROLL
          for (int m = 4; m >= 1; m /= 2) {
            lo ^= __shfl_xor_sync(~0u, lo, m);
            hi ^= __shfl_xor_sync(~0u, hi, m);
          }
          if (lane % 8 == 0) {
            redg[8 * warp + member] = lo;
            redg[8 * warp + member + 4] = hi;
          }
        }
      }
      __syncthreads();

      if (!group && t == 0) {
        std::uint32_t x = 0;
        for (std::uint32_t w = 0; w < r16 * c8; ++w) x ^= red[w];
        tile::mix_inner_hash(msg, c, x);
      } else if (group && t < members) {
        std::uint32_t x = 0;
        for (std::uint32_t w = 0; w < c8; ++w) x ^= redg[8 * w + t];
        tile::mix_inner_hash(msgg + 16 * t, c, x);
      }
    }

    // Positions from E r on enter no product; the noisy-strip outputs still get them.
    const std::uint64_t used = std::uint64_t(steps) * r;
    if (noisy_a_out != nullptr || noisy_bt_out != nullptr) {
      const std::uint64_t rest = k - used;
      for (std::uint64_t e = t; e < (a_rows + tile_cols) * rest; e += tc_threads) {
        const bool is_a = e < a_rows * rest;
        const std::uint32_t q = std::uint32_t((is_a ? e : e - a_rows * rest) / rest);
        const std::uint64_t p = used + e % rest;
        if (is_a && noisy_a_out != nullptr) {
          put_a(q, p, staged_byte<FromSlab>(a_source(q), p, r));
        }
        if (!is_a && noisy_bt_out != nullptr) {
          put_bt(q, p, staged_byte<FromSlab>(bt_source(q), p, r));
        }
      }
    }
    __syncthreads();

    if (t == 0) {
      for (std::uint32_t m = 0; m < members; ++m) {
        const std::uint32_t n = b + m;
        const tvx_tile_item item = group ? items[n] : leader;
        const tile::TriggerFields fields{job_tag,         config_id,       item.row_origin,
                                         item.col_origin, item.work_index, steps,
                                         tile_rows,       tile_cols};
        tile::tile_epilogue(
            group ? msgg + 16 * m : msg, msg_bytes, hash_words, a_key, target, fields,
            {msg_out == nullptr ? nullptr : msg_out + std::uint64_t(16) * n,
             jackpot_out == nullptr ? nullptr : jackpot_out + std::uint64_t(32) * n,
             hit_out == nullptr ? nullptr : hit_out + n, triggers, counter, capacity});
      }
    }
    __syncthreads();
  }
}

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
  const void* kernel = reinterpret_cast<const void*>(&k_tc_fused<FromSlab>);
  if (const gpu::Error error = gpu::func_set_attribute(
          kernel, gpu::func_attribute_max_dynamic_shared_memory_size, int(shared))) {
    module_error.write("shared attr: %s", gpu::get_error_string(error));
    return TVX_E_GPU;
  }
  const std::uint32_t grid = tile::resident_grid(kernel, tc_threads, shared,
                                                 properties.multiprocessor_count, item_count,
                                                 max_grid);
  dev::nk_u32x8 target_words;
  std::memcpy(target_words.words, target, sizeof target_words.words);
  if (const int error = dev::launch(
          k_tc_fused<FromSlab>, {grid}, {tc_threads}, shared, stream, a, bt,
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
