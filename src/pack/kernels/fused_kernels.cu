// The fused module: k_fused, tile items with 4-way byte dot products over noisy bytes made on the
// fly from the base matrices and each row's noise factors.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/dp4a.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/vector_access.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/fused_kernels.h"
#include "pack/kernels/launcher_support.h"
#include "pack/kernels/noise_factors.h"
#include "pack/kernels/tile_epilogue.h"
#include "pack/kernels/tile_steps.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::fused_kernels {

namespace {

constexpr unsigned fused_threads = 256;

// Dynamic shared memory past the noise factors: msg (16 words), red (256 words), msg_bytes (64
// bytes), hash_words (8 words), and 64 bytes to spare. Everything after msg is free while a
// step's pieces run: the stage (pairs, noisy rows) lies there, and past the tail when the
// launcher gives more.
constexpr std::uint32_t shared_tail = 1248;
constexpr std::uint32_t msg_at = 0, red_at = 64, msg_bytes_at = 1088, hash_words_at = 1152;
constexpr std::uint32_t stage_at = red_at, stage_in_tail = shared_tail - stage_at;
static_assert(hash_words_at + 32 <= shared_tail);

// A staged row holds up to 16 noisy words (64 positions); an odd row stride in words puts the
// rows a warp reads at one position in distinct banks. Before the rows, 16-byte aligned: the
// piece's pair indices as four arrays (A's x and y, B^T's x and y) of 4 words per noisy word.
// 12 bytes more cover the alignment.
constexpr std::uint32_t stage_most_words = 16;
TVX_HOST_DEVICE constexpr std::uint32_t stage_stride(std::uint32_t words) { return words | 1; }
TVX_HOST_DEVICE constexpr std::uint64_t stage_bytes(std::uint32_t lines, std::uint32_t words) {
  return 12 + 4 * 16 * words + std::uint64_t(lines) * stage_stride(words) * 4;
}

// The widest stage (in words per row) of `lines` rows, at most r / 4, that fits `bytes`: one
// word always fits the tail's own room, since lines <= 257.
TVX_HOST_DEVICE constexpr std::uint32_t stage_words(std::uint32_t lines, std::uint32_t r,
                                                    std::uint64_t bytes) {
  std::uint32_t words = r / 4 < stage_most_words ? r / 4 : stage_most_words;
  while (words > 1 && stage_bytes(lines, words) > bytes) --words;
  return words;
}
static_assert(stage_bytes(257, 1) <= stage_in_tail);

// The noisy byte at position p of a row whose factors are f: an index of a pair at or beyond r
// (no valid pair list holds one) reads the row's last factor, never outside its factors.
TVX_DEVICE std::int8_t factor_at(const std::int8_t* f, std::uint32_t x, std::uint32_t r) {
  return f[x < r ? x : r - 1];
}

TVX_DEVICE std::int8_t noisy_byte(const std::int8_t* row, const std::int8_t* f,
                                  const std::uint32_t* pairs, std::uint64_t p, std::uint32_t r) {
  return noise::noisy_value(row[p], factor_at(f, pairs[2 * p], r),
                           factor_at(f, pairs[2 * p + 1], r));
}

// The noisy word at positions p .. p + 3 of a row, their pairs' x and y indices given.
TVX_DEVICE std::uint32_t noisy_word(const std::int8_t* row, const std::int8_t* f, dev::U32x4 xs,
                                    dev::U32x4 ys, std::uint64_t p, std::uint32_t r) {
  const std::uint32_t x[4] = {xs.x, xs.y, xs.z, xs.w}, y[4] = {ys.x, ys.y, ys.z, ys.w};
  std::uint32_t word = 0;
  TVX_UNROLL
  for (int b = 0; b < 4; ++b) {
    const std::int8_t v =
        noise::noisy_value(row[p + b], factor_at(f, x[b], r), factor_at(f, y[b], r));
    word |= std::uint32_t(std::uint8_t(v)) << (8 * b);
  }
  return word;
}

}  // namespace

// Block b takes items b, b + gridDim.x, ...; thread t < h owns accumulator
// (t div tile_cols, t mod tile_cols) of each. Each rank step runs in pieces of `words` noisy
// words per row: the block stages the piece's noisy bytes of the tile's A rows and B^T rows
// once (consecutive threads take consecutive positions of a row), then the owners take their
// dot products from the stage.
__global__ void __launch_bounds__(256)
    k_fused(const std::int8_t* a, const std::int8_t* bt, const dev::nk_u8x32* a_keys,
            const dev::nk_u8x32* bt_keys, const std::uint32_t* a_pairs,
            const std::uint32_t* bt_pairs, const std::uint32_t* row_offsets,
            const std::uint32_t* col_offsets, const tvx_tile_item* items,
            std::uint32_t item_count, dev::nk_u32x8 target, std::uint32_t tile_rows,
            std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r, std::uint32_t words,
            std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
            std::uint8_t* jackpot_out, std::int32_t* hit_out, std::int8_t* noisy_a_out,
            std::int8_t* noisy_bt_out, tvx_trigger* triggers, std::uint32_t* counter,
            std::uint32_t capacity) {
  TVX_DYNAMIC_SHARED(shared);
  auto* const a_factors = reinterpret_cast<std::int8_t*>(shared);
  std::int8_t* const bt_factors = a_factors + std::uint64_t(tile_rows) * r;
  unsigned char* const tail = shared + std::uint64_t(tile_rows + tile_cols) * r;
  auto* const msg = reinterpret_cast<std::uint32_t*>(tail + msg_at);
  auto* const red = reinterpret_cast<std::uint32_t*>(tail + red_at);
  auto* const msg_bytes = reinterpret_cast<std::uint8_t*>(tail + msg_bytes_at);
  auto* const hash_words = reinterpret_cast<std::uint32_t*>(tail + hash_words_at);
  // Aligned by an offset, so that the pointer stays one into shared memory.
  unsigned char* const stage_room = tail + stage_at;
  auto* const pair_stage = reinterpret_cast<std::uint32_t*>(
      stage_room + ((0u - std::uint32_t(reinterpret_cast<std::uintptr_t>(stage_room))) & 15u));
  std::uint32_t* const stage = pair_stage + 16 * words;

  const unsigned t = threadIdx.x;
  const bool owner = t < tile_rows * tile_cols;
  const std::uint32_t i = owner ? t / tile_cols : 0, j = owner ? t % tile_cols : 0;
  const std::uint32_t steps = tile::rank_steps(k, r);
  const std::uint32_t stride = stage_stride(words), lines = tile_rows + tile_cols;
  const std::uint32_t* const a_staged = stage + i * stride;
  const std::uint32_t* const bt_staged = stage + (tile_rows + j) * stride;

  for (std::uint32_t b = blockIdx.x; b < item_count; b += gridDim.x) {
    const tvx_tile_item item = items[b];
    const std::uint32_t slot = tile::key_index(item);
    const dev::Words8 a_key = dev::words_from_bytes(a_keys[slot]);
    if (t < 16) msg[t] = 0;
    noise::fill_factor_rows(
        a_factors, tile_rows, [&](std::uint32_t q) { return row_offsets[q] + item.a_row_base; },
        a_key, noise::a_label(), r, t, fused_threads);
    noise::fill_factor_rows(
        bt_factors, tile_cols, [&](std::uint32_t q) { return col_offsets[q] + item.bt_row_base; },
        dev::words_from_bytes(bt_keys[slot]), noise::bt_label(), r, t, fused_threads);
    __syncthreads();

    if (noisy_a_out != nullptr) {
      std::int8_t* out = noisy_a_out + std::uint64_t(b) * tile_rows * k;
      for (std::uint64_t e = t; e < std::uint64_t(tile_rows) * k; e += fused_threads) {
        const std::uint32_t q = std::uint32_t(e / k);
        const std::int8_t* row = a + std::uint64_t(row_offsets[q] + item.a_row_base) * k;
        out[e] = noisy_byte(row, a_factors + std::uint64_t(q) * r, a_pairs, e % k, r);
      }
    }
    if (noisy_bt_out != nullptr) {
      std::int8_t* out = noisy_bt_out + std::uint64_t(b) * tile_cols * k;
      for (std::uint64_t e = t; e < std::uint64_t(tile_cols) * k; e += fused_threads) {
        const std::uint32_t q = std::uint32_t(e / k);
        const std::int8_t* row = bt + std::uint64_t(col_offsets[q] + item.bt_row_base) * k;
        out[e] = noisy_byte(row, bt_factors + std::uint64_t(q) * r, bt_pairs, e % k, r);
      }
    }

    std::uint32_t acc = 0;
    for (std::uint32_t c = 0; c < steps; ++c) {
      const std::uint64_t end = std::uint64_t(c + 1) * r;
      for (std::uint64_t p0 = std::uint64_t(c) * r; p0 < end; p0 += 4 * words) {
        const std::uint32_t width = end - p0 < 4 * words ? std::uint32_t(end - p0) / 4 : words;
        if (t < 16 * width) {  // 4 arrays of 4 width indices: at most 256
          const std::uint32_t array = t / (4 * width), p = t % (4 * width);
          pair_stage[array * 4 * words + p] =
              (array < 2 ? a_pairs : bt_pairs)[2 * (p0 + p) + array % 2];
        }
        __syncthreads();
        for (std::uint32_t u = t; u < lines * width; u += fused_threads) {
          const std::uint32_t q = u / width, w = u % width;
          const bool in_a = q < tile_rows;
          const std::uint32_t row = in_a ? row_offsets[q] + item.a_row_base
                                         : col_offsets[q - tile_rows] + item.bt_row_base;
          const std::uint32_t* const xs = pair_stage + (in_a ? 0 : 8 * words) + 4 * w;
          stage[q * stride + w] = noisy_word((in_a ? a : bt) + std::uint64_t(row) * k,
                                             a_factors + std::uint64_t(q) * r, dev::load_u32x4(xs),
                                             dev::load_u32x4(xs + 4 * words), p0 + 4 * w, r);
        }
        __syncthreads();
        if (owner) {
          TVX_UNROLL
          for (std::uint32_t w = 0; w < stage_most_words; ++w) {
            if (w < width) {
              acc = std::uint32_t(__dp4a(int(a_staged[w]), int(bt_staged[w]), int(acc)));
            }
          }
        }
        __syncthreads();
      }
      const std::uint32_t inner = tile::xor_256(red, t, acc);
      if (t == 0) tile::mix_inner_hash(msg, c, inner);
      __syncthreads();
    }

    if (t == 0) {
      const tile::TriggerFields fields{job_tag,         config_id, item.row_origin,
                                       item.col_origin, item.work_index, steps,
                                       tile_rows,       tile_cols};
      tile::tile_epilogue(
          msg, msg_bytes, hash_words, a_key, target, fields,
          {msg_out == nullptr ? nullptr : msg_out + std::uint64_t(16) * b,
           jackpot_out == nullptr ? nullptr : jackpot_out + std::uint64_t(32) * b,
           hit_out == nullptr ? nullptr : hit_out + b, triggers, counter, capacity});
    }
    __syncthreads();
  }
}

namespace {

thread_local tile::ErrorText module_error;

}  // namespace

int launch_fused(int device, void* stream, const std::int8_t* a, const std::int8_t* bt,
                 const std::uint8_t* a_keys, const std::uint8_t* bt_keys,
                 const std::uint32_t* a_pairs, const std::uint32_t* bt_pairs,
                 const std::uint32_t* row_offsets, const std::uint32_t* col_offsets,
                 const tvx_tile_item* items, std::uint32_t item_count,
                 const std::uint32_t* target, std::uint32_t tile_rows, std::uint32_t tile_cols,
                 std::uint32_t k, std::uint32_t r, std::uint32_t job_tag, std::uint32_t config_id,
                 std::uint32_t* msg_out, std::uint8_t* jackpot_out, std::int32_t* hit_out,
                 std::int8_t* noisy_a_out, std::int8_t* noisy_bt_out, tvx_trigger* triggers,
                 std::uint32_t* counter, std::uint32_t capacity, std::uint32_t max_grid) {
  if (!tile::item_arguments_valid(
          {a, bt, a_keys, bt_keys, a_pairs, bt_pairs, row_offsets, col_offsets, items, target},
          item_count, tile_rows, tile_cols, k, r)) {
    return TVX_E_INVALID;
  }
  gpu::DeviceProperties properties;
  if (!tile::select_device(device, properties, module_error)) return TVX_E_GPU;
  const std::uint64_t shared = std::uint64_t(tile_rows + tile_cols) * r + shared_tail;
  if (shared > tile::shared_limit(properties)) {
    module_error.write("shared %llu exceeds device limit", static_cast<unsigned long long>(shared));
    return TVX_E_UNSUPPORTED;
  }
  const void* kernel = reinterpret_cast<const void*>(&k_fused);
  std::size_t limit = 0;
  if (!tile::dynamic_shared_limit(kernel, device, tile::shared_limit(properties), limit,
                                  module_error)) {
    return TVX_E_GPU;
  }
  if (shared > limit) {
    module_error.write("shared %llu exceeds device limit", static_cast<unsigned long long>(shared));
    return TVX_E_UNSUPPORTED;
  }
  // The stage takes what room is left, up to its widest.
  const std::uint32_t lines = tile_rows + tile_cols;
  const std::uint64_t widest = stage_bytes(lines, stage_words(lines, r, UINT64_MAX));
  const std::uint64_t extra =
      widest <= stage_in_tail ? 0 : std::min<std::uint64_t>(widest - stage_in_tail, limit - shared);
  const std::uint32_t words = stage_words(lines, r, stage_in_tail + extra);
  const std::uint32_t grid = tile::resident_grid(kernel, fused_threads, shared + extra,
                                                 properties.multiprocessor_count, item_count,
                                                 max_grid);
  dev::nk_u32x8 target_words;
  std::memcpy(target_words.words, target, sizeof target_words.words);
  if (const int error = dev::launch(
          k_fused, {grid}, {fused_threads}, shared + extra, stream, a, bt,
          reinterpret_cast<const dev::nk_u8x32*>(a_keys),
          reinterpret_cast<const dev::nk_u8x32*>(bt_keys), a_pairs, bt_pairs, row_offsets,
          col_offsets, items, item_count, target_words, tile_rows, tile_cols, k, r, words, job_tag,
          config_id, msg_out, jackpot_out, hit_out, noisy_a_out, noisy_bt_out, triggers, counter,
          capacity)) {
    module_error.write("launch: %s", gpu::get_error_string(error));
    return TVX_E_GPU;
  }
  return TVX_OK;
}

const char* error_text() { return module_error.text; }

}  // namespace tvx::fused_kernels
