// The GEMM module's mining kernel, k_tcg, and its launcher. Each kernel block multiplies a
// 128 x 256 block of the noisy product on the tensor cores, the operands streamed in 128-byte
// slices by bulk tensor copies into two swizzled stages, and mines the block as 256 tiles.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pack/kernels/device/atomics.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/bulk_copy.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/layouts.h"
#include "pack/kernels/device/ldmatrix.h"
#include "pack/kernels/device/mbarrier.h"
#include "pack/kernels/device/mma.h"
#include "pack/kernels/device/shared_alignment.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/tc_gemm.h"
#include "pack/kernels/tile_epilogue.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::tc_gemm {

namespace {

constexpr std::uint32_t block_rows = 128;
constexpr std::uint32_t block_cols = 256;
constexpr std::uint32_t tiles_per_block = 256;
constexpr std::uint32_t super_row_blocks = 32;  // block rows per super-row
constexpr std::uint32_t slice_bytes = 128;      // reduction positions per stage
constexpr std::uint32_t stage_a_bytes = block_rows * slice_bytes;
constexpr std::uint32_t stage_bt_bytes = block_cols * slice_bytes;
constexpr std::uint32_t stage_bytes = stage_a_bytes + stage_bt_bytes;
static_assert(stage_bytes == 49152);

// Shared memory: the XOR slots of both parities and the two stage barriers lie just below the
// 1024-byte-aligned stages, so the alignment slack (at most 1008 bytes after a 16-byte-aligned
// base) is all the plan needs beyond its parts.
constexpr std::uint32_t slot_words = 2 * tiles_per_block;
constexpr std::uint32_t head_bytes = 4 * slot_words + 2 * 8;
static_assert(head_bytes + (1024 - 16) + 2 * stage_bytes == tcg_shared_bytes);

// A warp computes a 64 x 64 part of the block: warps 0..3 rows 0..63, warps 4..7 rows 64..127,
// columns 64 (w mod 4) onwards; per 32 positions 4 x 8 MMAs of 16 x 8.
constexpr int warp_m16 = 4;
constexpr int warp_n8 = 8;
// Bytes between the swizzled rows of consecutive 16-row groups (the swizzle repeats every 8
// rows, so the lane's chunk order is the same in each).
constexpr std::uint32_t rows16_bytes = 16 * slice_bytes;

struct BlockPlace {
  std::uint32_t row;  // block row R: rows 128 R ..
  std::uint32_t col;  // block column C: columns 256 C ..
};

// Blocks run down super-rows of up to 32 block rows before they move right, so the blocks
// that share a B^T box are adjacent in the launch order.
TVX_HOST_DEVICE BlockPlace block_place(std::uint64_t b, std::uint32_t block_row_count,
                                       std::uint32_t block_col_count) {
  const std::uint64_t per_super_row = std::uint64_t(super_row_blocks) * block_col_count;
  const std::uint64_t s = b / per_super_row, x = b % per_super_row;
  const std::uint64_t left = block_row_count - super_row_blocks * s;
  const std::uint64_t rho = left < super_row_blocks ? left : super_row_blocks;
  return BlockPlace{std::uint32_t(super_row_blocks * s + x % rho), std::uint32_t(x / rho)};
}

TVX_DEVICE std::uint32_t rotl13(std::uint32_t x) { return (x << 13) | (x >> 19); }

// The message of a thread's tile, kept rotated so that word 0 is always the next to mix and no
// register is indexed by a run-time value: after M mixes, msg[p] holds word (M + p) mod 16.
TVX_DEVICE void mix_next(std::uint32_t (&msg)[16], std::uint32_t inner_hash) {
  const std::uint32_t word = rotl13(msg[0]) ^ inner_hash;
  TVX_UNROLL
  for (int i = 0; i < 15; ++i) msg[i] = msg[i + 1];
  msg[15] = word;
}

// Undoes the rotation of `mixes` mixes: msg[p] becomes word p.
TVX_DEVICE void unrotate(std::uint32_t (&msg)[16], std::uint32_t mixes) {
  TVX_UNROLL
  for (int bit = 1; bit < 16; bit <<= 1) {
    if ((mixes & std::uint32_t(bit)) == 0) continue;
    std::uint32_t rotated[16];
    TVX_UNROLL
    for (int p = 0; p < 16; ++p) rotated[p] = msg[(p - bit) & 15];
    TVX_UNROLL
    for (int p = 0; p < 16; ++p) msg[p] = rotated[p];
  }
}

// The slot word of tile `t`, read and cleared for the parity's next use.
TVX_DEVICE std::uint32_t take_slot(std::uint32_t* slots, std::uint32_t t) {
  const std::uint32_t word = slots[t];
  slots[t] = 0;
  return word;
}

}  // namespace

// Thread t owns tile t of every block: the accumulators of the tile's rows g, g + 8 of the
// 16-row group q (t = 32 q + lane, g = lane / 4) and columns 2 (lane mod 4) + {0, 1} of every
// 8-column group are exactly what the lane holds of each 16 x 8 MMA of that row group, so a
// warp's share of a tile folds in registers and four warps meet in the tile's slot.
//
// The slabs' tensor maps are parameters of the launch: the copies read the maps of their own
// launch, whatever other launches on other streams run at the same time.
__global__ void __launch_bounds__(256, 1)
    k_tcg(const __grid_constant__ gpu::TensorMap a_map,
          const __grid_constant__ gpu::TensorMap bt_map, std::uint32_t m, std::uint32_t n,
          std::uint32_t /*k: the kernel needs only L*/, std::uint32_t r, std::uint32_t dot_length,
          dev::nk_u32x8 key, dev::nk_u32x8 target, std::uint64_t first, std::uint64_t count,
          std::uint32_t job_tag, std::uint32_t config_id, std::uint8_t* jackpot_values,
          tvx_trigger* triggers, std::uint32_t* counter, std::uint32_t capacity) {
  TVX_DYNAMIC_SHARED(dynamic);
  unsigned char* const stages = dev::align_shared(dynamic + head_bytes, 1024);
  std::uint32_t* const slots = reinterpret_cast<std::uint32_t*>(stages - head_bytes);
  std::uint64_t* const full = reinterpret_cast<std::uint64_t*>(stages - 2 * 8);

  const std::uint32_t t = threadIdx.x, lane = t % 32, warp = t / 32;
  const std::uint32_t block_row_count = m / block_rows, block_col_count = n / block_cols;
  const std::uint32_t slices = dot_length / slice_bytes;
  const std::uint32_t slices_per_step = r / slice_bytes;
  const std::uint32_t steps = dot_length / r;
  const std::uint64_t end = first + count;

  // Thread 0 fetches this kernel block's slices in the order they are consumed: slice by
  // slice through its blocks first + blockIdx.x, then every gridDim.x-th. The k-th fetch goes
  // to stage k mod 2.
  std::uint64_t fetch_block = first + blockIdx.x;
  std::uint32_t fetch_slice = 0;
  std::uint64_t fetched = 0;
  BlockPlace fetch_place{};
  const auto fetch_next = [&] {
    if (fetch_block >= end) return;
    if (fetch_slice == 0) fetch_place = block_place(fetch_block, block_row_count, block_col_count);
    const int c0 = int(fetch_slice * slice_bytes);
    unsigned char* const stage = stages + (fetched % 2) * stage_bytes;
    std::uint64_t* const barrier = &full[fetched % 2];
    dev::mbarrier_arrive_expect_tx(barrier, stage_bytes);
    dev::bulk_tensor_load_2d(stage, &a_map, c0, int(fetch_place.row * block_rows), barrier);
    dev::bulk_tensor_load_2d(stage + stage_a_bytes, &bt_map, c0,
                             int(fetch_place.col * block_cols), barrier);
    ++fetched;
    if (++fetch_slice == slices) {
      fetch_slice = 0;
      fetch_block += gridDim.x;
    }
  };
  if (t == 0) {
    dev::mbarrier_init(&full[0], 1);
    dev::mbarrier_init(&full[1], 1);
    dev::fence_proxy_async_shared();
    if (slices != 0) {
      fetch_next();
      fetch_next();
    }
  }
  slots[t] = 0;
  slots[tiles_per_block + t] = 0;
  __syncthreads();

  // Swizzled stage offsets of the rows this lane addresses for ldmatrix, per 32 positions kk.
  // A (x4 per 16-row group): lanes 0-7 rows 0-7, 8-15 rows 8-15 at bytes 0-15; lanes 16-31 the
  // same rows at bytes 16-31. B^T (x4 per two 8-row groups): lanes 0-7 and 8-15 rows 0-7 at
  // bytes 0-15 and 16-31; lanes 16-31 the next 8 rows.
  const std::uint32_t a_row = 64 * (warp / 4) + lane % 8 + 8 * (lane / 8 % 2);
  const std::uint32_t bt_row = 64 * (warp % 4) + lane % 8 + 8 * (lane / 16);
  std::uint32_t a_offset[4], bt_offset[4];
  TVX_UNROLL
  for (std::uint32_t kk = 0; kk < 4; ++kk) {
    a_offset[kk] = dev::swizzle_128b_offset(a_row, 32 * kk + 16 * (lane / 16));
    bt_offset[kk] = stage_a_bytes + dev::swizzle_128b_offset(bt_row, 32 * kk + 16 * (lane / 8 % 2));
  }

  std::uint64_t q = 0;  // slices consumed so far
  for (std::uint64_t b = first + blockIdx.x; b < end; b += gridDim.x) {
    std::int32_t acc[warp_m16][warp_n8][4] = {};
    std::uint32_t msg[16] = {};
    std::uint32_t step = 0, in_step = 0;
    for (std::uint32_t s = 0; s < slices; ++s, ++q) {
      dev::mbarrier_wait_parity(&full[q % 2], std::uint32_t(q / 2 % 2));
      const unsigned char* const stage = stages + (q % 2) * stage_bytes;
      TVX_UNROLL
      for (int kk = 0; kk < 4; ++kk) {
        std::uint32_t a[warp_m16][4];
        TVX_UNROLL
        for (int i = 0; i < warp_m16; ++i) {
          dev::ldmatrix_x4(a[i], stage + a_offset[kk] + i * rows16_bytes);
        }
        TVX_UNROLL
        for (int j = 0; j < warp_n8; j += 2) {
          std::uint32_t pair[4];
          dev::ldmatrix_x4(pair, stage + bt_offset[kk] + (j / 2) * rows16_bytes);
          const std::uint32_t b0[2] = {pair[0], pair[1]}, b1[2] = {pair[2], pair[3]};
          TVX_UNROLL
          for (int i = 0; i < warp_m16; ++i) {
            dev::mma_m16n8k32_s8(acc[i][j], a[i], b0, acc[i][j]);
            dev::mma_m16n8k32_s8(acc[i][j + 1], a[i], b1, acc[i][j + 1]);
          }
        }
      }
      __syncthreads();  // the stage is consumed and may be refilled
      if (t == 0) fetch_next();
      if (++in_step < slices_per_step) continue;
      // End of rank step `step + 1`: its inner hashes go to the slots of its parity; the
      // previous step's, complete since the barrier above, are mixed.
      in_step = 0;
      ++step;
      std::uint32_t* const fill = slots + (step % 2) * tiles_per_block;
      TVX_UNROLL
      for (int i = 0; i < warp_m16; ++i) {
        std::uint32_t x = 0;
        TVX_UNROLL
        for (int j = 0; j < warp_n8; ++j) {
          TVX_UNROLL
          for (int e = 0; e < 4; ++e) x ^= std::uint32_t(acc[i][j][e]);
        }
        atomicXor(&fill[32 * (warp_m16 * (warp / 4) + i) + lane], x);
      }
      if (step >= 2) mix_next(msg, take_slot(slots + (step - 1) % 2 * tiles_per_block, t));
    }
    __syncthreads();  // the last step's slot is complete
    if (steps != 0) mix_next(msg, take_slot(slots + steps % 2 * tiles_per_block, t));
    unrotate(msg, steps);

    const BlockPlace place = block_place(b, block_row_count, block_col_count);
    const tile::TriggerFields fields{job_tag,
                                     config_id,
                                     place.row * block_rows + t / 4 % 8 + 16 * (t / 32 % 8),
                                     place.col * block_cols + 2 * (t % 4),
                                     std::uint32_t(b << 8) | t,
                                     steps,
                                     2,
                                     64};
    const tile::TileOutputs outputs{
        nullptr,
        jackpot_values == nullptr
            ? nullptr
            : jackpot_values + (b - first) * tcg_jackpot_bytes_per_block + 32 * t,
        nullptr,
        triggers,
        counter,
        capacity};
    std::uint8_t msg_bytes[64];
    std::uint32_t hash_words[8];
    tile::tile_epilogue(msg, msg_bytes, hash_words, key, target, fields, outputs);
  }
}

namespace {

thread_local char module_error[160] = "";

[[gnu::format(printf, 1, 2)]] void record_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(module_error, sizeof module_error, format, args);
  va_end(args);
}

const void* tcg_kernel() { return reinterpret_cast<const void*>(&k_tcg); }

// Blocks a launch may have at most; set by the newest device check of any thread.
std::atomic<std::uint32_t> grid_cap{1};

// The device this thread's checks last passed on (none at first).
thread_local int checked_device = -1;

int check_device(int device) {
  if (device == checked_device) return tcg_ok;
  gpu::DeviceProperties properties{};
  if (gpu::get_device_properties(&properties, device) != gpu::success) {
    record_failure("device properties failed");
    return tcg_failed;
  }
  if (properties.major < 8 || properties.shared_memory_per_block_optin < tcg_shared_bytes) {
    record_failure("needs sm_80+ and %llu bytes of shared memory",
                   static_cast<unsigned long long>(tcg_shared_bytes));
    return tcg_invalid;
  }
  if (const gpu::Error error = gpu::func_set_attribute(
          tcg_kernel(), gpu::func_attribute_max_dynamic_shared_memory_size, tcg_shared_bytes)) {
    record_failure("shared attr: %s", gpu::get_error_string(error));
    return tcg_failed;
  }
  const std::uint32_t multiprocessors = std::uint32_t(std::max(properties.multiprocessor_count, 1));
  int resident = 0;
  if (gpu::occupancy_max_active_blocks_per_multiprocessor(&resident, tcg_kernel(),
                                                          tcg_block_threads, tcg_shared_bytes,
                                                          gpu::occupancy_default) != gpu::success) {
    resident = 1;
  }
  grid_cap.store(multiprocessors * std::uint32_t(std::max(resident, 1)));
  checked_device = device;
  return tcg_ok;
}

// The driver's encoder, looked up once per process; null when the driver lacks it.
gpu::EncodeTensorMapTiled tensor_map_encoder() {
  static const gpu::EncodeTensorMapTiled encoder = [] {
    void* function = nullptr;
    int query = gpu::entry_point_symbol_not_found;
    if (gpu::get_driver_entry_point_by_version("cuTensorMapEncodeTiled", &function, 12000, 0,
                                               &query) != gpu::success ||
        query != gpu::entry_point_found) {
      return gpu::EncodeTensorMapTiled{nullptr};
    }
    return reinterpret_cast<gpu::EncodeTensorMapTiled>(function);
  }();
  return encoder;
}

// A thread's two most recent maps, keyed by what they describe. A lookup that misses refills
// the slot used less recently, so the two maps of one launch never evict each other.
struct CachedMap {
  gpu::TensorMap map;
  const void* slab = nullptr;
  std::uint32_t rows = 0, k = 0, box_rows = 0;
};

struct MapCache {
  CachedMap entries[2];
  int newest = 1;
};

thread_local MapCache map_cache;

const gpu::TensorMap* cached_map(gpu::EncodeTensorMapTiled encode, const std::int8_t* slab,
                                 std::uint32_t rows, std::uint32_t k, std::uint32_t box_rows) {
  for (int i = 0; i < 2; ++i) {
    const CachedMap& e = map_cache.entries[i];
    if (e.slab == slab && e.rows == rows && e.k == k && e.box_rows == box_rows) {
      map_cache.newest = i;
      return &e.map;
    }
  }
  const int refill = map_cache.newest ^ 1;
  CachedMap& e = map_cache.entries[refill];
  e.slab = nullptr;
  const std::uint64_t dims[2] = {k, rows};
  const std::uint64_t strides[1] = {k};
  const std::uint32_t box[2] = {slice_bytes, box_rows};
  const std::uint32_t element_strides[2] = {1, 1};
  if (const int result = encode(&e.map, gpu::tensor_map_data_type_uint8, 2,
                                const_cast<std::int8_t*>(slab), dims, strides, box, element_strides,
                                gpu::tensor_map_interleave_none, gpu::tensor_map_swizzle_128b,
                                gpu::tensor_map_l2_promotion_256b, gpu::tensor_map_oob_fill_none)) {
    record_failure("cuTensorMapEncodeTiled failed (%d)", result);
    return nullptr;
  }
  e.slab = slab;
  e.rows = rows;
  e.k = k;
  e.box_rows = box_rows;
  map_cache.newest = refill;
  return &e.map;
}

dev::Words8 words32(const std::uint8_t* bytes) {
  dev::nk_u8x32 value;
  std::memcpy(value.bytes, bytes, sizeof value.bytes);
  return dev::words_from_bytes(value);
}

}  // namespace

int launch_tcg(int device, void* stream, const std::int8_t* noisy_a, const std::int8_t* noisy_bt,
               std::uint32_t m, std::uint32_t n, std::uint32_t k, std::uint32_t r,
               const std::uint8_t* key, const std::uint8_t* target, std::uint64_t first,
               std::uint64_t count, std::uint32_t job_tag, std::uint32_t config_id,
               std::uint8_t* jackpot_values, tvx_trigger* triggers, std::uint32_t* counter,
               std::uint32_t capacity) {
  const std::uint64_t blocks = std::uint64_t(m / block_rows) * (n / block_cols);
  if (noisy_a == nullptr || noisy_bt == nullptr || key == nullptr || target == nullptr ||
      count == 0 || blocks == 0 || first > blocks || count > blocks - first || r == 0 ||
      r % slice_bytes != 0) {
    return tcg_invalid;
  }
  if (const int result = check_device(device)) return result;

  const gpu::EncodeTensorMapTiled encode = tensor_map_encoder();
  if (encode == nullptr) {
    record_failure("the driver has no cuTensorMapEncodeTiled");
    return tcg_failed;
  }
  const gpu::TensorMap* const a_map = cached_map(encode, noisy_a, m, k, block_rows);
  if (a_map == nullptr) return tcg_failed;
  const gpu::TensorMap* const bt_map = cached_map(encode, noisy_bt, n, k, block_cols);
  if (bt_map == nullptr) return tcg_failed;

  const std::uint32_t grid = std::uint32_t(std::min<std::uint64_t>(count, grid_cap.load()));
  if (const int error =
          dev::launch(k_tcg, {grid}, {tcg_block_threads}, tcg_shared_bytes, stream, *a_map,
                      *bt_map, m, n, k, r, k - k % r, words32(key), words32(target), first, count,
                      job_tag, config_id, jackpot_values, triggers, counter, capacity)) {
    record_failure("launch: %s", gpu::get_error_string(error));
    return tcg_failed;
  }
  return tcg_ok;
}

const char* error_text() { return module_error; }

}  // namespace tvx::tc_gemm
