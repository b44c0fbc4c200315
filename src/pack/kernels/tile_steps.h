#pragma once
// The rank steps of a tile message on the device: how many there are, how a step's inner hash
// enters msg, and the XOR of 256 per-thread accumulators that k_tile and k_fused fold each step.

#include <cstdint>

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"

namespace tvx::tile {

// E = floor(k / r), none when r > k.
TVX_HOST_DEVICE constexpr std::uint32_t rank_steps(std::uint32_t k, std::uint32_t r) {
  return r <= k ? k / r : 0;
}

// Four consecutive strip bytes as a word, first byte lowest: strips of any row length lie at
// any byte offset, so they are read a byte at a time.
TVX_DEVICE std::uint32_t strip_word(const std::int8_t* p) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

// Step c (0-based) mixes its inner hash into word c mod 16: rotl32(word, 13) ^ inner.
TVX_DEVICE void mix_inner_hash(std::uint32_t* msg, std::uint32_t step, std::uint32_t inner) {
  std::uint32_t& word = msg[step % 16];
  word = ((word << 13) | (word >> 19)) ^ inner;
}

// red[t] = value for each of the block's 256 threads, then the XOR tree: level s = 256, 128,
// ..., 2 folds red[t + s/2] into red[t] for t < s/2, a barrier after each level. The XOR of all
// 256 values ends in red[0]. Every thread of the block calls it.
TVX_DEVICE void xor_tree_256(std::uint32_t* red, unsigned t, std::uint32_t value) {
  red[t] = value;
  __syncthreads();
  for (unsigned half = 128; half >= 1; half /= 2) {
    if (t < half) red[t] ^= red[t + half];
    __syncthreads();
  }
}

}  // namespace tvx::tile
