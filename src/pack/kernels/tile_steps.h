#pragma once
// The rank steps of a tile message on the device: how many there are, how a step's inner hash
// enters msg, and the XOR of 256 per-thread accumulators that k_tile and k_fused fold each step.

#include <cstdint>

#include "pack/kernels/device/block_sync.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/warp_shuffle.h"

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

// A message kept in registers, rotated so that word 0 is always the next to mix and no register
// is indexed by a run-time value: after M mixes, msg[p] holds word (M + p) mod 16.
TVX_DEVICE void mix_rotated(std::uint32_t (&msg)[16], std::uint32_t inner) {
  const std::uint32_t word = ((msg[0] << 13) | (msg[0] >> 19)) ^ inner;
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

// The XOR of the block's 256 per-thread values, for thread 0 (the others get their warp's):
// each warp folds its lanes by shuffles, lane 0 writes red[warp], and after a barrier thread 0
// folds the eight. Every thread of the block calls it; red is read until the caller's next
// barrier.
TVX_DEVICE std::uint32_t xor_256(std::uint32_t* red, unsigned t, std::uint32_t value) {
  TVX_UNROLL
  for (int lanes = 16; lanes >= 1; lanes /= 2) value ^= __shfl_xor_sync(0xffffffffu, value, lanes);
  if (t % 32 == 0) red[t / 32] = value;
  __syncthreads();
  if (t == 0) {
    TVX_UNROLL
    for (int w = 1; w < 8; ++w) value ^= red[w];
  }
  return value;
}

}  // namespace tvx::tile
