// The tile module: k_tile, one block computing one tile from precomputed noisy strips.

#include <cstring>

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/dp4a.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/launcher_support.h"
#include "pack/kernels/mining_kernels.h"
#include "pack/kernels/tile_epilogue.h"
#include "pack/kernels/tile_steps.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::mining_kernels {

namespace {

constexpr unsigned tile_threads = 256;

}  // namespace

// Thread t < h = tile_rows * tile_cols owns accumulator (t div tile_cols, t mod tile_cols); the
// others add 0 to every step's XOR.
__global__ void __launch_bounds__(256)
    k_tile(const std::int8_t* a_strips, const std::int8_t* bt_strips, dev::nk_u8x32 key,
           dev::nk_u32x8 target, std::uint32_t tile_rows, std::uint32_t tile_cols,
           std::uint32_t k, std::uint32_t r, std::uint32_t row_origin, std::uint32_t col_origin,
           std::uint32_t work_index, std::uint32_t job_tag, std::uint32_t config_id,
           std::uint32_t* msg_out, std::uint8_t* jackpot_out, std::int32_t* hit_out,
           tvx_trigger* triggers, std::uint32_t* counter, std::uint32_t capacity) {
  TVX_SHARED(std::uint32_t[256], red);
  TVX_SHARED(std::uint32_t[16], msg);
  TVX_SHARED(std::uint8_t[64], msg_bytes);
  TVX_SHARED(std::uint32_t[8], hash_words);
  const unsigned t = threadIdx.x;
  if (t < 16) msg[t] = 0;
  __syncthreads();

  const bool owner = t < tile_rows * tile_cols;
  const std::int8_t* a_row = a_strips + std::uint64_t(owner ? t / tile_cols : 0) * k;
  const std::int8_t* bt_row = bt_strips + std::uint64_t(owner ? t % tile_cols : 0) * k;
  const std::uint32_t steps = tile::rank_steps(k, r);
  std::uint32_t acc = 0;
  for (std::uint32_t c = 0; c < steps; ++c) {
    if (owner) {
      const std::uint64_t end = std::uint64_t(c + 1) * r;
      for (std::uint64_t p = std::uint64_t(c) * r; p < end; p += 4) {
        acc = std::uint32_t(__dp4a(int(tile::strip_word(a_row + p)),
                                   int(tile::strip_word(bt_row + p)), int(acc)));
      }
    }
    const std::uint32_t inner = tile::xor_256(red, t, acc);
    if (t == 0) tile::mix_inner_hash(msg, c, inner);
    __syncthreads();
  }

  if (t != 0) return;
  const tile::TriggerFields fields{job_tag,    config_id, row_origin, col_origin,
                                   work_index, steps,     tile_rows,  tile_cols};
  tile::tile_epilogue(msg, msg_bytes, hash_words, dev::words_from_bytes(key), target, fields,
                      {msg_out, jackpot_out, hit_out, triggers, counter, capacity});
}

TVX_KERNEL_STATIC_SHARED(k_tile, dev::shared_bytes<std::uint32_t[256], std::uint32_t[16],
                                                   std::uint8_t[64], std::uint32_t[8]>());

namespace {

thread_local tile::ErrorText module_error;

}  // namespace

int launch_tile(int device, void* stream, const std::int8_t* a_strips, const std::int8_t* bt_strips,
                const std::uint8_t* key, const std::uint32_t* target, std::uint32_t tile_rows,
                std::uint32_t tile_cols, std::uint32_t k, std::uint32_t r,
                std::uint32_t row_origin, std::uint32_t col_origin, std::uint32_t work_index,
                std::uint32_t job_tag, std::uint32_t config_id, std::uint32_t* msg_out,
                std::uint8_t* jackpot_out, std::int32_t* hit_out, tvx_trigger* triggers,
                std::uint32_t* counter, std::uint32_t capacity) {
  if (a_strips == nullptr || bt_strips == nullptr || key == nullptr || target == nullptr ||
      tile_rows == 0 || tile_cols == 0 || k == 0 || r == 0 ||
      std::uint64_t(tile_rows) * tile_cols > tile_threads || r % 4 != 0) {
    return TVX_E_INVALID;
  }
  if (const gpu::Error error = gpu::set_device(device)) {
    module_error.write("setDevice: %s", gpu::get_error_string(error));
    return TVX_E_GPU;
  }
  dev::nk_u8x32 key_bytes;
  std::memcpy(key_bytes.bytes, key, sizeof key_bytes.bytes);
  dev::nk_u32x8 target_words;
  std::memcpy(target_words.words, target, sizeof target_words.words);
  if (const int error = dev::launch(k_tile, {1}, {tile_threads}, 0, stream, a_strips, bt_strips,
                                    key_bytes, target_words, tile_rows, tile_cols, k, r,
                                    row_origin, col_origin, work_index, job_tag, config_id,
                                    msg_out, jackpot_out, hit_out, triggers, counter, capacity)) {
    module_error.write("launch: %s", gpu::get_error_string(error));
    return TVX_E_GPU;
  }
  return TVX_OK;
}

const char* error_text() { return module_error.text; }

}  // namespace tvx::mining_kernels
