#pragma once
// The tile message: the noisy tile product accumulated r positions at a time, each
// step's accumulators folded by XOR into one word and mixed into 16 message words.

#include <array>
#include <cstdint>
#include <span>

#include "core/cpu_kernels/simd_level.h"

namespace tvx {

using TileMessage = std::array<uint32_t, 16>;

// One strip: at least L signed bytes of a matrix row or of its noise.
using StripView = std::span<const int8_t>;

// The same bytes read as signed values.
inline StripView as_strip(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const int8_t*>(bytes.data()), bytes.size()};
}

// The kernel level tile_message uses: the widest available one that handles r (the SIMD
// kernels need r to be a multiple of 16, which every r the mining-configuration rules allow
// is). Every level gives the same message for every input.
SimdLevel tile_kernel_for(uint64_t noise_rank);

// msg over tile_rows = a_strips.size() rows and tile_cols = bt_strips.size() columns:
// acc[i][j] += (A_i[t] + EA_i[t]) * (B_j[t] + EB_j[t]) for t < L, in 32-bit wrapping
// arithmetic; after every r positions x = XOR of all acc, msg[s] = rotl32(msg[s], 13) ^ x with
// s = step mod 16. L = dot_product_length must be a multiple of r = noise_rank.
// Internal faults: r = 0, L not a multiple of r, a noise list whose size differs from its
// strip list, a strip or noise strip shorter than L.
TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank);

// The same with the kernels of a chosen level (tests and benchmarks). A level the CPU lacks, or
// a SIMD level with r not a multiple of its vector width (8 positions for SSE2, 16 for AVX2 and
// AVX-512), is an internal fault.
TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank, SimdLevel kernel);

}  // namespace tvx
