#pragma once
// Internal to the peak tile kernels: the walk every unit shares, compiled once per unit in a
// file built for that unit's instructions. Blocks of two rows by U::kCols columns keep their
// running sums in registers over a chunk of positions that fits the L1 cache; a pair's
// accumulator is the sum of its vector's lanes, so the fold after each r positions reads them
// without resetting anything.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "tile_units.h"

namespace tvx::peak {

// Operand bytes of all rows of one chunk: about half the L1 data cache.
inline constexpr std::size_t kChunkBytes = 16384;
// The largest tile: 256 pairs, at least two rows.
inline constexpr std::size_t kMaxPairs = 256, kMaxCols = 128;

// The lane sums of v[0..7] as one vector, v[0]'s in lane 0 (needs AVX2).
inline __m256i sum8(const __m256i* v) {
  const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                          _mm256_permute2x128_si256(u0, u1, 0x31));
}

inline uint32_t xor_lanes(__m256i v) {
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  h = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(h));
}

// U: the vector type V, kCols, and zero, load, mac, column_sum (adds a column's values, for the
// bias correction), lanes (the sum of one vector's lanes) and sums8 (the lane sums of eight
// vectors, as sum8 gives them).
template <class U, bool kBiased>
std::array<uint32_t, 16> walk(const uint8_t* x, std::size_t rows, const uint8_t* y,
                              std::size_t cols, std::size_t L, std::size_t r,
                              std::size_t bytes) {
  using V = typename U::V;
  constexpr std::size_t J = U::kCols, kVec = sizeof(V);
  const std::size_t row_bytes = L * bytes, step_bytes = r * bytes;
  std::size_t chunk = std::max(kVec, kChunkBytes / (rows + cols) / kVec * kVec);
  chunk = std::min(chunk, step_bytes);
  while (step_bytes % chunk != 0) chunk -= kVec;
  alignas(64) V acc[kMaxPairs];
  alignas(64) V sums[kMaxCols];
  std::fill(acc, acc + rows * cols, U::zero());
  std::fill(sums, sums + cols, U::zero());
  std::array<uint32_t, 16> msg{};
  for (std::size_t c = 0; c * step_bytes < row_bytes; ++c) {
    for (std::size_t start = c * step_bytes; start < (c + 1) * step_bytes; start += chunk) {
      for (std::size_t i = 0; i < rows; i += 2) {
        const uint8_t* a0 = x + i * row_bytes;
        const uint8_t* a1 = a0 + row_bytes;
        V* s0 = acc + i * cols;
        V* s1 = s0 + cols;
        for (std::size_t j = 0; j < cols; j += J) {
          V p0[J], p1[J];
          for (std::size_t q = 0; q < J; ++q) p0[q] = s0[j + q], p1[q] = s1[j + q];
          for (std::size_t t = start; t < start + chunk; t += kVec) {
            const V va0 = U::load(a0 + t), va1 = U::load(a1 + t);
#pragma GCC unroll 8
            for (std::size_t q = 0; q < J; ++q) {
              const V vb = U::load(y + (j + q) * row_bytes + t);
              p0[q] = U::mac(p0[q], va0, vb);
              p1[q] = U::mac(p1[q], va1, vb);
            }
          }
          for (std::size_t q = 0; q < J; ++q) s0[j + q] = p0[q], s1[j + q] = p1[q];
        }
      }
      if constexpr (kBiased) {
        for (std::size_t j = 0; j < cols; ++j) {
          for (std::size_t t = start; t < start + chunk; t += kVec) {
            sums[j] = U::column_sum(sums[j], U::load(y + j * row_bytes + t));
          }
        }
      }
    }
    uint32_t fold = 0;
    if (cols % 8 == 0) {
      // Eight pairs of a row at once.
      __m256i correction[kMaxCols / 8], folded = _mm256_setzero_si256();
      for (std::size_t j = 0; j < cols; j += 8) {
        correction[j / 8] = kBiased ? _mm256_slli_epi32(U::sums8(sums + j), 7) : _mm256_setzero_si256();
      }
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; j += 8) {
          folded = _mm256_xor_si256(folded, _mm256_sub_epi32(U::sums8(acc + i * cols + j), correction[j / 8]));
        }
      }
      fold = xor_lanes(folded);
    } else {
      for (std::size_t j = 0; j < cols; ++j) {
        const uint32_t correction = kBiased ? U::lanes(sums[j]) * 128u : 0;
        for (std::size_t i = 0; i < rows; ++i) fold ^= U::lanes(acc[i * cols + j]) - correction;
      }
    }
    msg[c % 16] = std::rotl(msg[c % 16], 13) ^ fold;
  }
  return msg;
}

}  // namespace tvx::peak
