// The proof writer's module: the chunk values of a stream (k_leaf_cvs), a level of parents
// (k_parent_level) and the root of a tree of two nodes or of one chunk (k_root_pair,
// k_root_single). One thread per node; the roots are single-thread launches.

#include "pack/kernels/kpack_hash.h"

#include "pack/kernels/chunk_compress.h"
#include "pack/kernels/device/launch.h"

namespace tvx::kpack_hash {

namespace {

constexpr std::uint32_t block_threads = 256;
static_assert(block_threads == hash_kernels::stage_chunks);
constexpr std::uint64_t max_grid_x = 2147483647u;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

// The length is 64 bits wide, so streams of 2^32 bytes and more hash correctly. Whole chunks
// are read through the block's stage; a short last chunk by its own thread.
__global__ void k_leaf_cvs(const std::uint8_t* data, std::uint64_t length, std::uint64_t chunks,
                           dev::CVWords key, std::uint32_t flags, std::uint8_t* out) {
  TVX_SHARED(hash_kernels::ChunkStage, stage);
  const std::uint64_t first = std::uint64_t(blockIdx.x) * blockDim.x;
  const std::uint64_t i = first + threadIdx.x, whole = length / hash_kernels::chunk_len;
  const dev::Words8 cv = hash_kernels::staged_chunk_cv(data, first, whole, key, flags, stage);
  if (i < whole) {
    hash_kernels::store_cv(out + 32 * i, cv);
  } else if (i < chunks) {
    const std::uint64_t at = i * hash_kernels::chunk_len;
    hash_kernels::store_cv(
        out + 32 * i, hash_kernels::chunk_cv(data + at, std::uint32_t(length - at), i, key, flags));
  }
}

TVX_KERNEL_STATIC_SHARED(k_leaf_cvs, dev::shared_bytes<hash_kernels::ChunkStage>());

__global__ void k_parent_level(const std::uint8_t* in, std::uint32_t count, dev::CVWords key,
                               std::uint32_t flags, std::uint8_t* out, std::uint32_t out_count) {
  const std::uint32_t i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= out_count) return;
  const std::uint8_t* left = in + std::uint64_t(64) * i;
  if (2 * std::uint64_t(i) + 1 == count) {
    dev::Words8 carried;
    hash_kernels::load_cv(left, carried.words);
    hash_kernels::store_cv(out + std::uint64_t(32) * i, carried);
    return;
  }
  hash_kernels::store_cv(out + std::uint64_t(32) * i,
                         hash_kernels::parent_cv(left, left + 32, key, dev::blake3_parent | flags));
}

__global__ void k_root_pair(const std::uint8_t* left, const std::uint8_t* right, dev::CVWords key,
                            std::uint32_t flags, std::uint8_t* out) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  hash_kernels::store_cv(
      out, hash_kernels::parent_cv(left, right, key,
                                   dev::blake3_parent | dev::blake3_root | flags));
}

__global__ void k_root_single(const std::uint8_t* data, std::uint32_t length, dev::CVWords key,
                              std::uint32_t flags, std::uint8_t* out) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  hash_kernels::store_cv(out, hash_kernels::chunk_cv(data, length, 0, key, flags,
                                                     dev::blake3_root));
}

namespace {

dev::CVWords cv_words(KeyWords key) {
  dev::CVWords words;
  for (int i = 0; i < 8; ++i) words.words[i] = key[i];
  return words;
}

int launched(int error) { return error == 0 ? launch_ok : launch_failed; }

}  // namespace

int launch_leaf_cvs(void* stream, const std::uint8_t* data, std::uint64_t length,
                    std::uint64_t chunks, KeyWords key, std::uint32_t flags,
                    std::uint8_t* out) {
  const std::uint64_t grid = ceil_div(chunks, block_threads);
  if (data == nullptr || key == nullptr || out == nullptr || chunks == 0 ||
      chunks != ceil_div(length, hash_kernels::chunk_len) || grid > max_grid_x) {
    return launch_invalid;
  }
  return launched(dev::launch(k_leaf_cvs, {std::uint32_t(grid)}, {block_threads}, 0, stream, data,
                              length, chunks, cv_words(key), flags, out));
}

int launch_parent_level(void* stream, const std::uint8_t* in, std::uint32_t count,
                        KeyWords key, std::uint32_t flags, std::uint8_t* out) {
  if (in == nullptr || key == nullptr || out == nullptr || count < 2) return launch_invalid;
  const std::uint32_t out_count = std::uint32_t(ceil_div(count, 2));
  return launched(dev::launch(k_parent_level, {std::uint32_t(ceil_div(out_count, block_threads))},
                              {block_threads}, 0, stream, in, count, cv_words(key), flags, out,
                              out_count));
}

int launch_root_pair(void* stream, const std::uint8_t* left, const std::uint8_t* right,
                     KeyWords key, std::uint32_t flags, std::uint8_t* out) {
  if (left == nullptr || right == nullptr || key == nullptr || out == nullptr) return launch_invalid;
  return launched(
      dev::launch(k_root_pair, {1}, {1}, 0, stream, left, right, cv_words(key), flags, out));
}

int launch_root_single(void* stream, const std::uint8_t* data, std::uint32_t length,
                       KeyWords key, std::uint32_t flags, std::uint8_t* out) {
  if (data == nullptr || key == nullptr || out == nullptr || length > hash_kernels::chunk_len) {
    return launch_invalid;
  }
  return launched(
      dev::launch(k_root_single, {1}, {1}, 0, stream, data, length, cv_words(key), flags, out));
}

}  // namespace tvx::kpack_hash
