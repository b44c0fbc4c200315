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
#include <vector>

#include "tile_units.h"

namespace tvx::peak {

// The largest tile: 256 pairs.
inline constexpr std::size_t kMaxPairs = 256;

// The lane sums of v[0..7] as one vector, v[0]'s in lane 0 (needs AVX2).
inline __m256i sum8(const __m256i* v) {
  const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                          _mm256_permute2x128_si256(u0, u1, 0x31));
}

inline uint32_t add_lanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

inline uint32_t xor_lanes(__m256i v) {
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  h = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(h));
}

// U: the vector type V, kCols, and zero, load, mac, column_sum (adds a column's values, for the
// bias correction), lanes (the sum of one vector's lanes) and sums8 (the lane sums of eight
// vectors, as sum8 gives them). Operands are chunked (operand_offset); each block's running
// sums stay in registers over a chunk and are folded at every step end inside it.
template <class U, bool kBiased>
std::array<uint32_t, 16> walk(const uint8_t* x, std::size_t rows, const uint8_t* y,
                              std::size_t cols, std::size_t L, std::size_t r,
                              std::size_t bytes) {
  using V = typename U::V;
  constexpr std::size_t J = U::kCols, kVec = sizeof(V);
  const std::size_t steps = L / r, row_bytes = L * bytes, step_bytes = r * bytes;
  const std::size_t chunk = chunk_bytes(rows, cols, step_bytes, kVec);
  // 128 times each column's sum over the steps so far, per step: the bias of the row side.
  // The fold of each step, eight lanes wide until the end.
  thread_local std::vector<uint32_t> corr, inner;
  corr.assign(kBiased ? steps * cols : 0, 0);
  inner.assign(8 * steps, 0);
  alignas(64) V acc[kMaxPairs];
  alignas(64) V sums[kMaxPairs];
  std::fill(acc, acc + rows * cols, U::zero());
  std::fill(sums, sums + cols, U::zero());
  for (std::size_t start = 0; start < row_bytes; start += chunk) {
    const std::size_t len = std::min(chunk, row_bytes - start);
    const uint8_t* xq = x + start * rows;
    const uint8_t* yq = y + start * cols;
    if constexpr (kBiased) {
      for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = 0; t < len; t += kVec) {
          sums[j] = U::column_sum(sums[j], U::load(yq + j * len + t));
          if ((start + t + kVec) % step_bytes == 0) {
            corr[((start + t + kVec) / step_bytes - 1) * cols + j] = 128u * U::lanes(sums[j]);
          }
        }
      }
    }
    for (std::size_t i = 0; i < rows; i += 2) {
      const uint8_t* a0 = xq + i * len;
      const uint8_t* a1 = a0 + len;
      for (std::size_t j = 0; j < cols; j += J) {
        const uint8_t* b = yq + j * len;
        V p[2 * J];
        for (std::size_t q = 0; q < J; ++q) p[q] = acc[i * cols + j + q], p[J + q] = acc[(i + 1) * cols + j + q];
        // Pieces of the chunk that end where it or a rank step ends.
        for (std::size_t piece = 0; piece < len;) {
          const std::size_t piece_end = std::min(len, ((start + piece) / step_bytes + 1) * step_bytes - start);
          for (std::size_t t = piece; t < piece_end; t += kVec) {
            const V va0 = U::load(a0 + t), va1 = U::load(a1 + t);
#pragma GCC unroll 8
            for (std::size_t q = 0; q < J; ++q) {
              const V vb = U::load(b + q * len + t);
              p[q] = U::mac(p[q], va0, vb);
              p[J + q] = U::mac(p[J + q], va1, vb);
            }
          }
          piece = piece_end;
          if ((start + piece) % step_bytes == 0) {
            const std::size_t c = (start + piece) / step_bytes - 1;
            __m256i* step_fold = reinterpret_cast<__m256i*>(&inner[8 * c]);
            __m256i folded = _mm256_loadu_si256(step_fold);
            for (std::size_t q = 0; q < 2 * J; q += 8) {
              __m256i bias = _mm256_setzero_si256();
              if constexpr (kBiased) {
                const uint32_t* cj = &corr[c * cols + j];
                bias = J == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cj))
                              : _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cj)));
              }
              folded = _mm256_xor_si256(folded, _mm256_sub_epi32(U::sums8(p + q), bias));
            }
            _mm256_storeu_si256(step_fold, folded);
          }
        }
        for (std::size_t q = 0; q < J; ++q) acc[i * cols + j + q] = p[q], acc[(i + 1) * cols + j + q] = p[J + q];
      }
    }
  }
  std::array<uint32_t, 16> msg{};
  for (std::size_t c = 0; c < steps; ++c) {
    const __m256i folded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&inner[8 * c]));
    msg[c % 16] = std::rotl(msg[c % 16], 13) ^ xor_lanes(folded);
  }
  return msg;
}

}  // namespace tvx::peak
