// The GEMM module's mining kernel, k_tcg, and its launcher. Each kernel block multiplies a
// 128 x 256 block of the noisy product on the tensor cores, the operands streamed in 64-byte
// slices by bulk tensor copies into four swizzled stages, and mines the block as 256 tiles.

#include <algorithm>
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
#include "pack/kernels/tile_steps.h"
#include "pack/runtime/context_cache.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::tc_gemm {

namespace {

constexpr std::uint32_t block_rows = 128;
constexpr std::uint32_t block_cols = 256;
constexpr std::uint32_t tiles_per_block = 256;
constexpr std::uint32_t super_row_blocks = 32;  // block rows per super-row
constexpr std::uint32_t stages = 4;
constexpr std::uint32_t slice_bytes = 64;       // reduction positions per stage
constexpr std::uint32_t rank_multiple = 128;    // the GEMM shape's ranks
constexpr std::uint32_t stage_a_bytes = block_rows * slice_bytes;
constexpr std::uint32_t stage_bt_bytes = block_cols * slice_bytes;
constexpr std::uint32_t stage_bytes = stage_a_bytes + stage_bt_bytes;
static_assert(stages * stage_bytes == 98304);

// Shared memory: the stages from the first 512-byte-aligned address (the 64-byte swizzle
// repeats every 512 bytes; at most 496 bytes of slack after a 16-byte-aligned base), then the
// XOR slots of both parities and each stage's full and empty barriers.
constexpr std::uint32_t stage_alignment = 512;
constexpr std::uint32_t slot_words = 2 * tiles_per_block;
constexpr std::uint32_t head_bytes = 4 * slot_words + 2 * stages * 8;
static_assert((stage_alignment - 16) + stages * stage_bytes + head_bytes ==
              tcg_dynamic_shared_bytes);

// A warp computes a 64 x 64 part of the block: warps 0..3 rows 0..63, warps 4..7 rows 64..127,
// columns 64 (w mod 4) onwards; per 32 positions 4 x 8 MMAs of 16 x 8.
constexpr int warp_m16 = 4;
constexpr int warp_n8 = 8;
constexpr int slice_k32 = slice_bytes / 32;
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
// The operands stream through four stages, each with a "full" barrier (the bulk copies'
// bytes) and an "empty" one (every thread's ldmatrix reads done): warps run up to four slices
// apart, and only a rank step's end, where four warps meet in a tile's slot, waits for all.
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
  unsigned char* const stage_base = dev::align_shared(dynamic, stage_alignment);
  std::uint32_t* const slots = reinterpret_cast<std::uint32_t*>(stage_base + stages * stage_bytes);
  std::uint64_t* const full = reinterpret_cast<std::uint64_t*>(slots + slot_words);
  std::uint64_t* const empty = full + stages;

  const std::uint32_t t = threadIdx.x, lane = t % 32, warp = t / 32;
  const std::uint32_t block_row_count = m / block_rows, block_col_count = n / block_cols;
  const std::uint32_t slices = dot_length / slice_bytes;
  const std::uint32_t slices_per_step = r / slice_bytes;
  const std::uint32_t steps = dot_length / r;
  const std::uint64_t end = first + count;

  // Thread 0 fetches this kernel block's slices in the order they are consumed: slice by
  // slice through its blocks first + blockIdx.x, then every gridDim.x-th. The k-th fetch goes
  // to stage k mod 4.
  std::uint64_t fetch_block = first + blockIdx.x;
  std::uint32_t fetch_slice = 0;
  std::uint64_t fetched = 0;
  BlockPlace fetch_place{};
  const auto fetch_next = [&] {
    if (fetch_slice == 0) fetch_place = block_place(fetch_block, block_row_count, block_col_count);
    const int c0 = int(fetch_slice * slice_bytes);
    unsigned char* const stage = stage_base + (fetched % stages) * stage_bytes;
    std::uint64_t* const barrier = &full[fetched % stages];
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
    for (std::uint32_t s = 0; s < stages; ++s) {
      dev::mbarrier_init(&full[s], 1);
      dev::mbarrier_init(&empty[s], tcg_block_threads);
    }
    dev::fence_proxy_async_shared();
    for (std::uint32_t s = 0; s < stages && slices != 0 && fetch_block < end; ++s) fetch_next();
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
  std::uint32_t a_offset[slice_k32], bt_offset[slice_k32];
  TVX_UNROLL
  for (std::uint32_t kk = 0; kk < slice_k32; ++kk) {
    a_offset[kk] = dev::swizzle_64b_offset(a_row, 32 * kk + 16 * (lane / 16));
    bt_offset[kk] = stage_a_bytes + dev::swizzle_64b_offset(bt_row, 32 * kk + 16 * (lane / 8 % 2));
  }

  std::uint64_t q = 0;       // slices consumed so far: slice q sits in stage q mod 4
  std::uint32_t mixed = 0;   // rank steps ended so far: their slots alternate by parity
  for (std::uint64_t b = first + blockIdx.x; b < end; b += gridDim.x) {
    std::int32_t acc[warp_m16][warp_n8][4] = {};
    std::uint32_t msg[16] = {};
    std::uint32_t in_step = 0;
    for (std::uint32_t s = 0; s < slices; ++s, ++q) {
      const std::uint32_t stage_index = std::uint32_t(q % stages);
      dev::mbarrier_wait_parity(&full[stage_index], std::uint32_t(q / stages % 2));
      // Slice q - 1 is done with by this thread; once every thread is, its stage takes the
      // slice three ahead of this one.
      if (t == 0 && q >= 1 && fetch_block < end) {
        const std::uint64_t freed = q - 1;
        dev::mbarrier_wait_parity(&empty[freed % stages], std::uint32_t(freed / stages % 2));
        fetch_next();
      }
      const unsigned char* const stage = stage_base + stage_index * stage_bytes;
      TVX_UNROLL
      for (int kk = 0; kk < slice_k32; ++kk) {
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
      dev::mbarrier_arrive(&empty[stage_index]);
      if (++in_step < slices_per_step) continue;
      // End of a rank step: the four warps of each tile meet in its slot of this step's
      // parity; the barrier also orders this parity's clearing before its next use.
      in_step = 0;
      std::uint32_t* const fill = slots + (mixed % 2) * tiles_per_block;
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
      __syncthreads();
      tile::mix_rotated(msg, take_slot(fill, t));
      ++mixed;
    }
    tile::unrotate(msg, steps);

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

// What this thread's last device check found, for the device and context it ran on: a device
// reset makes a new context, whose attribute and properties are read again.
struct DeviceCheck {
  int device = -1;
  std::uint64_t context = 0;
  std::uint32_t grid_cap = 1;  // blocks a launch may have at most
};

thread_local DeviceCheck checked;

int check_device(int device, std::uint64_t context) {
  if (context != 0 && checked.device == device && checked.context == context) return tcg_ok;
  checked.device = -1;
  gpu::DeviceProperties properties{};
  if (gpu::context_properties(device, &properties) != gpu::success) {
    record_failure("device properties failed");
    return tcg_failed;
  }
  if (properties.major < 8 || properties.shared_memory_per_block_optin < tcg_shared_bytes) {
    record_failure("needs sm_80+ and %llu bytes of shared memory",
                   static_cast<unsigned long long>(tcg_shared_bytes));
    return tcg_invalid;
  }
  std::size_t limit = 0;
  if (const gpu::Error error = gpu::raise_dynamic_shared_limit(
          tcg_kernel(), device, properties.shared_memory_per_block_optin, &limit)) {
    record_failure("shared attr: %s", gpu::get_error_string(error));
    return tcg_failed;
  }
  if (limit < tcg_dynamic_shared_bytes) {
    record_failure("needs sm_80+ and %llu bytes of shared memory",
                   static_cast<unsigned long long>(tcg_shared_bytes));
    return tcg_invalid;
  }
  const std::uint32_t multiprocessors = std::uint32_t(std::max(properties.multiprocessor_count, 1));
  int resident = 0;
  if (gpu::occupancy_max_active_blocks_per_multiprocessor(&resident, tcg_kernel(),
                                                          tcg_block_threads,
                                                          tcg_dynamic_shared_bytes,
                                                          gpu::occupancy_default) != gpu::success) {
    resident = 1;
  }
  checked = {device, context, multiprocessors * std::uint32_t(std::max(resident, 1))};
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

// A thread's two most recent maps, keyed by what they describe and the device context they
// were made in. A lookup that misses refills the slot used less recently, so the two maps of
// one launch never evict each other.
struct CachedMap {
  gpu::TensorMap map;
  int device = -1;
  std::uint64_t context = 0;
  const void* slab = nullptr;
  std::uint32_t rows = 0, k = 0, box_rows = 0;
};

struct MapCache {
  CachedMap entries[2];
  int newest = 1;
};

thread_local MapCache map_cache;

const gpu::TensorMap* cached_map(gpu::EncodeTensorMapTiled encode, int device,
                                 std::uint64_t context, const std::int8_t* slab,
                                 std::uint32_t rows, std::uint32_t k, std::uint32_t box_rows) {
  for (int i = 0; i < 2; ++i) {
    const CachedMap& e = map_cache.entries[i];
    if (context != 0 && e.device == device && e.context == context && e.slab == slab &&
        e.rows == rows && e.k == k && e.box_rows == box_rows) {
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
                                gpu::tensor_map_interleave_none, gpu::tensor_map_swizzle_64b,
                                gpu::tensor_map_l2_promotion_256b, gpu::tensor_map_oob_fill_none)) {
    record_failure("cuTensorMapEncodeTiled failed (%d)", result);
    return nullptr;
  }
  e.device = device;
  e.context = context;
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
      r % rank_multiple != 0) {
    return tcg_invalid;
  }
  // 0 when the context id cannot be read: then nothing is taken from the caches.
  std::uint64_t context = 0;
  if (gpu::current_context_id(&context) != gpu::success) context = 0;
  if (const int result = check_device(device, context)) return result;

  const gpu::EncodeTensorMapTiled encode = tensor_map_encoder();
  if (encode == nullptr) {
    record_failure("the driver has no cuTensorMapEncodeTiled");
    return tcg_failed;
  }
  const gpu::TensorMap* const a_map =
      cached_map(encode, device, context, noisy_a, m, k, block_rows);
  if (a_map == nullptr) return tcg_failed;
  const gpu::TensorMap* const bt_map =
      cached_map(encode, device, context, noisy_bt, n, k, block_cols);
  if (bt_map == nullptr) return tcg_failed;

  const std::uint32_t grid = std::uint32_t(std::min<std::uint64_t>(count, checked.grid_cap));
  if (const int error =
          dev::launch(k_tcg, {grid}, {tcg_block_threads}, tcg_dynamic_shared_bytes, stream, *a_map,
                      *bt_map, m, n, k, r, k - k % r, words32(key), words32(target), first, count,
                      job_tag, config_id, jackpot_values, triggers, counter, capacity)) {
    record_failure("launch: %s", gpu::get_error_string(error));
    return tcg_failed;
  }
  return tcg_ok;
}

const char* error_text() { return module_error; }

}  // namespace tvx::tc_gemm
