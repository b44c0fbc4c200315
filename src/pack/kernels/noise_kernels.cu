// The noise module: column pairs (k_pairs_out), factor rows (k_uniform), noisy rows of a row
// list (k_noisy) and of a whole matrix (k_noisy_full), and the keyed extendable output that
// fills generated test matrices (k_expand_xof). Every factor block and pair group is one
// keyed BLAKE3 compression of a single 64-byte block.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/device/vector_access.h"
#include "pack/kernels/device/word_types.h"
#include "pack/kernels/noise_factors.h"
#include "pack/kernels/noise_kernels.h"

namespace tvx::noise_kernels {

namespace {

constexpr std::uint32_t max_grid_x = 2147483647u;
// Matrix rows per grid row of k_noisy_full; more rows continue in grid z.
constexpr std::uint32_t full_rows_per_layer = 32768;
constexpr std::uint32_t block_threads = 256;
constexpr std::uint32_t pairs_block_threads = 128;

}  // namespace

// Group g: H = keyed_hash(key, Z(4) || LE32(g + 1) || Z(24) || label); word i of H gives pair
// 8g + i: x = w AND (r - 1), y = x XOR (1 + ((w * (r - 1)) >> 32)).
__global__ void k_pairs_out(dev::nk_u8x32 key, dev::nk_u8x32 label, std::uint32_t r,
                            std::uint32_t k, std::uint32_t groups, std::uint32_t* out) {
  const std::uint32_t g = blockIdx.x * blockDim.x + threadIdx.x;
  if (g >= groups) return;
  const dev::Words8 label_words = dev::words_from_bytes(label);
  std::uint32_t block[16] = {0, g + 1};
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) block[8 + i] = label_words.words[i];
  const dev::Words8 h =
      dev::blake3_compress_cv(dev::words_from_bytes(key), block, 0, 64, noise::keyed_root_flags);
  const std::uint32_t mask = r - 1;
  TVX_UNROLL
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t j = std::uint64_t(8) * g + i;
    if (j >= k) break;
    const std::uint32_t w = h.words[i];
    const std::uint32_t x = w & mask;
    out[2 * j] = x;
    out[2 * j + 1] = x ^ (1u + std::uint32_t((std::uint64_t(w) * mask) >> 32));
  }
}

// Thread t: block b = t mod (r/32) of factor row rows[q], q = t div (r/32), which is block
// rows[q]·(r/32) + b of the factor stream; the stream's block c hashes LE32(c + 1) || Z(28) ||
// label, the counter taken modulo 2^32.
__global__ void k_uniform(dev::nk_u8x32 key, dev::nk_u8x32 label, std::uint32_t r,
                          const std::uint32_t* rows, std::uint32_t count, std::int8_t* out) {
  const std::uint32_t blocks_per_row = r / 32;
  const std::uint64_t t = std::uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  if (t >= std::uint64_t(blocks_per_row) * count) return;
  const std::uint32_t q = std::uint32_t(t / blocks_per_row);
  const std::uint32_t b = std::uint32_t(t % blocks_per_row);
  const dev::Words8 h = noise::factor_stream_block(
      dev::words_from_bytes(key), dev::words_from_bytes(label), rows[q] * blocks_per_row + b);
  std::int8_t* row = out + std::uint64_t(q) * r + 32 * b;
  dev::store_u32x4(row, {h.words[0], h.words[1], h.words[2], h.words[3]});
  dev::store_u32x4(row + 16, {h.words[4], h.words[5], h.words[6], h.words[7]});
}

__global__ void k_noisy(const std::int8_t* base, const std::int8_t* factors,
                        const std::uint32_t* pairs, const std::uint32_t* rows, std::uint32_t count,
                        std::uint32_t r, std::uint32_t k, std::int8_t* out) {
  const std::uint64_t t = std::uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  if (t >= std::uint64_t(count) * k) return;
  const std::uint64_t q = t / k, j = t % k;
  const std::int8_t* factor_row = factors + q * r;
  out[t] = noise::noisy_value(base[std::uint64_t(rows[q]) * k + j], factor_row[pairs[2 * j]],
                              factor_row[pairs[2 * j + 1]]);
}

// Block (x, y, z) works on matrix row q = z·gridDim.y + y, whose factor row it first stages in
// shared memory; thread c of the row then writes its columns 16c .. 16c + 15.
__global__ void k_noisy_full(const std::int8_t* base, const std::int8_t* factors,
                             const std::uint32_t* pairs, std::uint32_t count, std::uint32_t k,
                             std::uint32_t r, std::int8_t* out) {
  const std::uint32_t q = blockIdx.z * gridDim.y + blockIdx.y;
  if (q >= count) return;
  TVX_DYNAMIC_SHARED(factor_row);
  const std::int8_t* factor_source = factors + std::uint64_t(q) * r;
  for (std::uint32_t i = threadIdx.x; i < r; i += blockDim.x) {
    factor_row[i] = static_cast<unsigned char>(factor_source[i]);
  }
  __syncthreads();
  const std::uint32_t c = blockIdx.x * blockDim.x + threadIdx.x;
  if (std::uint64_t(16) * c >= k) return;
  const std::uint64_t at = std::uint64_t(q) * k + std::uint64_t(16) * c;
  const dev::U32x4 base_words = dev::load_u32x4(base + at);
  const std::uint32_t in[4] = {base_words.x, base_words.y, base_words.z, base_words.w};
  std::uint32_t pair_words[32];
  TVX_UNROLL
  for (int v = 0; v < 8; ++v) {
    const dev::U32x4 p = dev::load_u32x4(pairs + std::uint64_t(32) * c + 4 * v);
    pair_words[4 * v] = p.x;
    pair_words[4 * v + 1] = p.y;
    pair_words[4 * v + 2] = p.z;
    pair_words[4 * v + 3] = p.w;
  }
  std::uint32_t result[4] = {0, 0, 0, 0};
  TVX_UNROLL
  for (int i = 0; i < 16; ++i) {
    const std::int8_t b = static_cast<std::int8_t>((in[i / 4] >> (8 * (i % 4))) & 0xFFu);
    const std::int8_t fx = static_cast<std::int8_t>(factor_row[pair_words[2 * i]]);
    const std::int8_t fy = static_cast<std::int8_t>(factor_row[pair_words[2 * i + 1]]);
    result[i / 4] |= std::uint32_t(static_cast<std::uint8_t>(noise::noisy_value(b, fx, fy)))
                     << (8 * (i % 4));
  }
  dev::store_u32x4(out + at, {result[0], result[1], result[2], result[3]});
}

// Output block i of the keyed extendable output of the empty input: the root compression of
// an empty block with counter i, all 16 words.
__global__ void k_expand_xof(dev::Words8 key, std::int8_t* out, std::uint64_t blocks) {
  const std::uint64_t i = std::uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i >= blocks) return;
  const std::uint32_t empty[16] = {};
  std::uint32_t words[16];
  dev::blake3_compress(key, empty, i, 0, noise::keyed_root_flags, words);
  std::int8_t* block = out + 64 * i;
  TVX_UNROLL
  for (int v = 0; v < 4; ++v) {
    dev::store_u32x4(block + 16 * v,
                     {noise::factor_word(words[4 * v]), noise::factor_word(words[4 * v + 1]),
                      noise::factor_word(words[4 * v + 2]), noise::factor_word(words[4 * v + 3])});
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

dev::nk_u8x32 bytes32(const std::uint8_t* bytes) {
  dev::nk_u8x32 value;
  std::memcpy(value.bytes, bytes, sizeof value.bytes);
  return value;
}

bool valid_rank(std::uint32_t r) { return r >= 32 && (r & (r - 1)) == 0; }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

int launch_pairs(void* stream, const std::uint8_t* key, const std::uint8_t* label, std::uint32_t r,
                 std::uint32_t k, std::uint32_t* out) {
  if (key == nullptr || label == nullptr || out == nullptr || !valid_rank(r) || k == 0) {
    return launch_invalid;
  }
  const std::uint32_t groups = std::uint32_t(ceil_div(k, 8));
  const std::uint32_t grid = std::uint32_t(ceil_div(groups, pairs_block_threads));
  if (const int error = dev::launch(k_pairs_out, {grid}, {pairs_block_threads}, 0, stream,
                                    bytes32(key), bytes32(label), r, k, groups, out)) {
    record_failure("pairs launch failed (error %d)", error);
    return launch_failed;
  }
  return launch_ok;
}

int launch_factor_rows(void* stream, const std::uint8_t* key, const std::uint8_t* label,
                       std::uint32_t r, const std::uint32_t* rows, std::uint32_t count,
                       std::int8_t* out) {
  if (key == nullptr || label == nullptr || rows == nullptr || out == nullptr || !valid_rank(r) ||
      count == 0) {
    return launch_invalid;
  }
  const std::uint64_t grid = ceil_div(std::uint64_t(r / 32) * count, block_threads);
  if (grid > max_grid_x) return launch_invalid;
  if (const int error = dev::launch(k_uniform, {std::uint32_t(grid)}, {block_threads}, 0, stream,
                                    bytes32(key), bytes32(label), r, rows, count, out)) {
    record_failure("factor rows launch failed (error %d)", error);
    return launch_failed;
  }
  return launch_ok;
}

int launch_noisy_rows(void* stream, const std::int8_t* base, const std::int8_t* factors,
                      const std::uint32_t* pairs, const std::uint32_t* rows, std::uint32_t count,
                      std::uint32_t r, std::uint32_t k, std::int8_t* out) {
  if (base == nullptr || factors == nullptr || pairs == nullptr || rows == nullptr ||
      out == nullptr || count == 0 || k == 0) {
    return launch_invalid;
  }
  const std::uint64_t grid = ceil_div(std::uint64_t(count) * k, block_threads);
  if (grid > max_grid_x) return launch_invalid;
  if (const int error = dev::launch(k_noisy, {std::uint32_t(grid)}, {block_threads}, 0, stream,
                                    base, factors, pairs, rows, count, r, k, out)) {
    record_failure("noisy rows launch failed (error %d)", error);
    return launch_failed;
  }
  return launch_ok;
}

int launch_noisy_full(void* stream, const std::int8_t* base, const std::int8_t* factors,
                      const std::uint32_t* pairs, std::uint32_t count, std::uint32_t k,
                      std::uint32_t r, std::int8_t* out) {
  if (base == nullptr || factors == nullptr || pairs == nullptr || out == nullptr || count == 0 ||
      k % 16 != 0 || r == 0) {
    return full_invalid;
  }
  const std::uint32_t layer = count < full_rows_per_layer ? count : full_rows_per_layer;
  const dev::Dim3 grid{std::uint32_t(ceil_div(k / 16, block_threads)), layer,
                       std::uint32_t(ceil_div(count, layer))};
  if (dev::launch(k_noisy_full, grid, {block_threads}, r, stream, base, factors, pairs, count, k, r,
                  out) != 0) {
    record_failure("noisy launch failed");
    return full_failed;
  }
  return full_ok;
}

int launch_expand(void* stream, const std::uint8_t* key, std::int8_t* out, std::uint64_t n) {
  if (key == nullptr || out == nullptr || n == 0 || n % 64 != 0) return full_invalid;
  const std::uint64_t blocks = n / 64;
  const std::uint64_t grid = ceil_div(blocks, block_threads);
  if (grid > max_grid_x ||
      dev::launch(k_expand_xof, {std::uint32_t(grid)}, {block_threads}, 0, stream,
                  dev::words_from_bytes(bytes32(key)), out, blocks) != 0) {
    record_failure("expand launch failed");
    return full_failed;
  }
  return full_ok;
}

const char* error_text() { return module_error; }

}  // namespace tvx::noise_kernels
