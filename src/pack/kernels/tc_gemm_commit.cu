// The GEMM module's commitment kernels: the chunk values of a stream (k_merkle_leaves) and one
// level of parents (k_merkle_level), keyed, one thread per node.

#include <cstdio>
#include <cstring>

#include "pack/kernels/chunk_compress.h"
#include "pack/kernels/device/launch.h"
#include "pack/kernels/tc_gemm_commit.h"

namespace tvx::tc_gemm {

namespace {

constexpr std::uint32_t block_threads = 256;
static_assert(block_threads == hash_kernels::stage_chunks);
constexpr std::uint64_t max_grid_x = 2147483647u;
constexpr std::uint32_t keyed = dev::blake3_keyed_hash;

}  // namespace

__global__ void k_merkle_leaves(const std::uint8_t* data, std::uint64_t chunks, dev::Words8 key,
                                std::uint8_t* out) {
  TVX_SHARED(hash_kernels::ChunkStage, stage);
  const std::uint64_t first = std::uint64_t(blockIdx.x) * blockDim.x, i = first + threadIdx.x;
  const dev::Words8 cv = hash_kernels::staged_chunk_cv(data, first, chunks, key, keyed, stage);
  if (i < chunks) hash_kernels::store_cv(out + 32 * i, cv);
}

TVX_KERNEL_STATIC_SHARED(k_merkle_leaves, dev::shared_bytes<hash_kernels::ChunkStage>());

// Node i of the next level: the parent of nodes 2i and 2i + 1, or node 2i carried up when it
// is the last; the root compression when `is_root` (count 2).
__global__ void k_merkle_level(const std::uint8_t* in, std::uint64_t count, dev::Words8 key,
                               std::uint8_t* out, std::uint64_t out_count, bool is_root) {
  const std::uint64_t i = std::uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i >= out_count) return;
  const std::uint8_t* left = in + 64 * i;
  if (2 * i + 1 == count) {
    dev::Words8 carried;
    hash_kernels::load_cv(left, carried.words);
    hash_kernels::store_cv(out + 32 * i, carried);
    return;
  }
  const std::uint32_t flags = dev::blake3_parent | keyed | (is_root ? dev::blake3_root : 0u);
  hash_kernels::store_cv(out + 32 * i, hash_kernels::parent_cv(left, left + 32, key, flags));
}

namespace {

thread_local char module_error[160] = "";

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

dev::Words8 key_words(const std::uint8_t* key) {
  dev::nk_u8x32 bytes;
  std::memcpy(bytes.bytes, key, sizeof bytes.bytes);
  return dev::words_from_bytes(bytes);
}

}  // namespace

std::uint64_t merkle_scratch_size(std::uint64_t length) {
  return (length / hash_kernels::chunk_len + 1) * 64;
}

int launch_merkle(void* stream, const std::uint8_t* data, std::uint64_t length,
                  const std::uint8_t* key, std::uint8_t* scratch, std::uint8_t* root) {
  if (data == nullptr || key == nullptr || scratch == nullptr || root == nullptr ||
      length % hash_kernels::chunk_len != 0 || length / hash_kernels::chunk_len < 2 ||
      ceil_div(length / hash_kernels::chunk_len, block_threads) > max_grid_x) {
    return merkle_invalid;
  }
  const std::uint64_t chunks = length / hash_kernels::chunk_len;
  const dev::Words8 words = key_words(key);
  // Levels alternate between two regions of the scratch: level 0 and every even level at its
  // start, odd levels after chunks nodes. Written one after another, the levels of 33 or more
  // chunks would not fit the scratch size.
  std::uint8_t* const regions[2] = {scratch, scratch + 32 * chunks};
  if (dev::launch(k_merkle_leaves, {std::uint32_t(ceil_div(chunks, block_threads))},
                  {block_threads}, 0, stream, data, chunks, words, regions[0]) != 0) {
    std::snprintf(module_error, sizeof module_error, "merkle launch failed");
    return merkle_failed;
  }
  std::uint64_t count = chunks;
  for (int level = 0;; ++level) {
    const std::uint64_t out_count = ceil_div(count, 2);
    const bool is_root = count == 2;
    std::uint8_t* const out = is_root ? root : regions[(level + 1) % 2];
    if (dev::launch(k_merkle_level, {std::uint32_t(ceil_div(out_count, block_threads))},
                    {block_threads}, 0, stream, regions[level % 2], count, words, out, out_count,
                    is_root) != 0) {
      std::snprintf(module_error, sizeof module_error, "merkle launch failed");
      return merkle_failed;
    }
    if (is_root) return merkle_ok;
    count = out_count;
  }
}

const char* merkle_error_text() { return module_error; }

}  // namespace tvx::tc_gemm
