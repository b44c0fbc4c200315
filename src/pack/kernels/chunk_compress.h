#pragma once
// Chunk-tree compressions of the hashing modules: a chunk's chaining value (or a one-chunk
// root) and a parent's, over data in device memory. Chaining values in buffers are 32 bytes,
// word i little-endian at bytes 4i..4i + 3. Data and node buffers must be 16-byte aligned
// (device allocations are); whole blocks are read with 16-byte loads.

#include <cstdint>

#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/vector_access.h"
#include "pack/kernels/device/word_types.h"

namespace tvx::hash_kernels {

inline constexpr std::uint32_t chunk_len = 1024;
inline constexpr std::uint32_t block_len = 64;

// The 16 message words of the block at `bytes`, of which `length` (at most 64) are data and
// the rest zero.
TVX_DEVICE void load_block(const std::uint8_t* bytes, std::uint32_t length,
                           std::uint32_t (&words)[16]) {
  if (length == block_len) {
    TVX_UNROLL
    for (int v = 0; v < 4; ++v) {
      const dev::U32x4 q = dev::load_u32x4(bytes + 16 * v);
      words[4 * v] = q.x;
      words[4 * v + 1] = q.y;
      words[4 * v + 2] = q.z;
      words[4 * v + 3] = q.w;
    }
    return;
  }
  // Fixed word positions keep the block in registers.
  TVX_UNROLL
  for (std::uint32_t w = 0; w < 16; ++w) {
    std::uint32_t word = 0;
    TVX_UNROLL
    for (std::uint32_t b = 0; b < 4; ++b) {
      if (4 * w + b < length) word |= std::uint32_t(bytes[4 * w + b]) << (8 * b);
    }
    words[w] = word;
  }
}

// The chaining value of `length` bytes (at most one chunk; 0 is one empty block) as chunk
// number `counter`: `flags` on every block, CHUNK_START on the first, CHUNK_END (and `last`,
// e.g. ROOT) on the last.
TVX_DEVICE dev::Words8 chunk_cv(const std::uint8_t* bytes, std::uint32_t length,
                                std::uint64_t counter, const dev::Words8& key, std::uint32_t flags,
                                std::uint32_t last = 0) {
  const std::uint32_t blocks = length == 0 ? 1 : (length + block_len - 1) / block_len;
  dev::Words8 cv = key;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t in_block = b + 1 < blocks ? block_len : length - block_len * b;
    std::uint32_t words[16];
    load_block(bytes + std::uint64_t(block_len) * b, in_block, words);
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= dev::blake3_chunk_start;
    if (b + 1 == blocks) block_flags |= dev::blake3_chunk_end | last;
    cv = dev::blake3_compress_cv(cv, words, counter, in_block, block_flags);
  }
  return cv;
}

// Chunk stages of a block of `stage_chunks` threads: block b of each thread's chunk, 64 bytes
// per chunk, 16-byte word q of chunk c at 4c + (q XOR (c / 2) mod 4), so that neither the
// block's stores nor a quarter warp's reads of its own chunks meet in a bank.
inline constexpr std::uint32_t stage_chunks = 256;
using ChunkStage = dev::U32x4[stage_chunks * block_len / 16];

TVX_DEVICE std::uint32_t stage_slot(std::uint32_t chunk, std::uint32_t q) {
  return 4 * chunk + (q ^ (chunk / 2 % 4));
}

// The chaining value of whole chunk `first + threadIdx.x` of `data` (with `flags`), for
// chunks before `whole`; other threads get no value but must take part. The block reads its
// chunks' blocks b together, consecutive threads reading consecutive 16-byte words.
TVX_DEVICE dev::Words8 staged_chunk_cv(const std::uint8_t* data, std::uint64_t first,
                                       std::uint64_t whole, const dev::Words8& key,
                                       std::uint32_t flags, dev::U32x4* stage) {
  const unsigned t = threadIdx.x;
  const std::uint64_t i = first + t;
  dev::Words8 cv = key;
  for (std::uint32_t b = 0; b < chunk_len / block_len; ++b) {
    TVX_UNROLL
    for (std::uint32_t v = 0; v < 4; ++v) {
      const std::uint32_t word = v * stage_chunks + t, c = word / 4, q = word % 4;
      if (first + c < whole) {
        dev::store_u32x4(stage + stage_slot(c, q),
                         dev::load_u32x4(data + (first + c) * chunk_len + block_len * b + 16 * q));
      }
    }
    __syncthreads();
    if (i < whole) {
      std::uint32_t words[16];
      TVX_UNROLL
      for (std::uint32_t q = 0; q < 4; ++q) {
        const dev::U32x4 w = dev::load_u32x4(stage + stage_slot(t, q));
        words[4 * q] = w.x;
        words[4 * q + 1] = w.y;
        words[4 * q + 2] = w.z;
        words[4 * q + 3] = w.w;
      }
      std::uint32_t block_flags = flags;
      if (b == 0) block_flags |= dev::blake3_chunk_start;
      if (b + 1 == chunk_len / block_len) block_flags |= dev::blake3_chunk_end;
      cv = dev::blake3_compress_cv(cv, words, i, block_len, block_flags);
    }
    __syncthreads();
  }
  return cv;
}

// The eight words of the chaining value at `bytes`.
TVX_DEVICE void load_cv(const std::uint8_t* bytes, std::uint32_t* words) {
  const dev::U32x4 low = dev::load_u32x4(bytes), high = dev::load_u32x4(bytes + 16);
  words[0] = low.x;
  words[1] = low.y;
  words[2] = low.z;
  words[3] = low.w;
  words[4] = high.x;
  words[5] = high.y;
  words[6] = high.z;
  words[7] = high.w;
}

// The parent compression of the nodes at `left` and `right` (adjacent in a level, or apart);
// `flags` carries PARENT and the mode, and ROOT for a root.
TVX_DEVICE dev::Words8 parent_cv(const std::uint8_t* left, const std::uint8_t* right,
                                 const dev::Words8& key, std::uint32_t flags) {
  std::uint32_t words[16];
  load_cv(left, words);
  load_cv(right, words + 8);
  return dev::blake3_compress_cv(key, words, 0, block_len, flags);
}

TVX_DEVICE void store_cv(std::uint8_t* out, const dev::Words8& cv) {
  dev::store_u32x4(out, {cv.words[0], cv.words[1], cv.words[2], cv.words[3]});
  dev::store_u32x4(out + 16, {cv.words[4], cv.words[5], cv.words[6], cv.words[7]});
}

}  // namespace tvx::hash_kernels
