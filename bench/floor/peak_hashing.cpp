/*
 * Feeds independent BLAKE3 inputs to the library in batches, or runs dependent compressions one by
 * one, with chaining values kept in the caller's buffers.
 */
#include "peak_hashing.h"

#include <algorithm>

extern "C" {
#include <blake3_impl.h>
}

namespace tvx::peak {

namespace {

constexpr uint8_t kKeyedHash = 16;
constexpr std::size_t kBatch = 64;  // inputs per library call, a multiple of every degree

}  // namespace

std::size_t blake3_lanes() { return blake3_simd_degree(); }

void hash_chunks(const uint8_t* const* chunks, std::size_t n, const uint32_t key[8],
                 uint8_t* out) {
  // Each batch starts its counter at `at` and the library raises it per input, so chunk 70, in the
  // second batch, still gets counter 70.
  for (std::size_t at = 0; at < n; at += kBatch) {
    blake3_hash_many(chunks + at, std::min(kBatch, n - at), BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN,
                     key, at, true, kKeyedHash, CHUNK_START, CHUNK_END, out + at * BLAKE3_OUT_LEN);
  }
}

void hash_blocks(const uint8_t* const* blocks, std::size_t n, const uint32_t key[8],
                 uint8_t flags, uint8_t* out) {
  // The counter stays 0 and `flags` goes through unchanged, without kKeyedHash being added as in
  // hash_chunks.
  for (std::size_t at = 0; at < n; at += kBatch) {
    blake3_hash_many(blocks + at, std::min(kBatch, n - at), 1, key, 0, false, flags, 0, 0,
                     out + at * BLAKE3_OUT_LEN);
  }
}

void compression_chain(uint32_t cv[8], const uint8_t block[64], std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    blake3_compress_in_place(cv, block, BLAKE3_BLOCK_LEN, 0, kKeyedHash | CHUNK_START | CHUNK_END);
  }
}

}  // namespace tvx::peak
