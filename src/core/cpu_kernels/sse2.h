#pragma once
// The SSE2 kernels, the x86-64 baseline: 2 x 4 blocks, eight int16 positions per vector. The
// inline helpers here serve the AVX2 kernels too.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {

extern const KernelOps kSse2Ops;

void sse2_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n);

void sse2_noise_block16(const int8_t* t, const ColumnPair* pairs, int8_t* rows_out, std::size_t k,
                        std::size_t count);

void sse2_factor_block16(const int8_t* const* rows, std::size_t count, std::size_t x,
                         int8_t* out);

// Sixteen positions t .. t + 15 of a group's rows of a noisy fill (KernelOps::noisy_fill).
void sse2_noisy_block16(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                        std::size_t count, const int8_t* f, const ColumnPair* pairs,
                        std::size_t t);

// Rounds of interleaving the bytes of vector q with those of q + N / 2 (into 2q and 2q + 1):
// a round moves the top bit of the vector index to the bottom of the byte index, and the top
// bit of the byte index to the bottom of the vector index.
template <int N>
inline void interleave_rounds(__m128i v[N], int rounds) {
  __m128i n[N];
  for (int round = 0; round < rounds; ++round) {
    for (int q = 0; q < N / 2; ++q) {
      n[2 * q] = _mm_unpacklo_epi8(v[q], v[q + N / 2]);
      n[2 * q + 1] = _mm_unpackhi_epi8(v[q], v[q + N / 2]);
    }
    for (int q = 0; q < N; ++q) v[q] = n[q];
  }
}

// Turns sixteen columns of sixteen bytes (v[j] byte i = row i of column j) into rows
// (v[i] byte j).
inline void transpose16x16(__m128i v[16]) { interleave_rounds<16>(v, 4); }

// The indices of pair *p from one 8-byte load (x the low half, little-endian): the noisy
// fills are bound by loads, and this halves those of the indices.
inline void pair_indices(const ColumnPair* p, std::size_t& x, std::size_t& y) {
  static_assert(sizeof(ColumnPair) == 8 && offsetof(ColumnPair, y) == 4);
  uint64_t xy;
  std::memcpy(&xy, p, sizeof xy);
  x = uint32_t(xy), y = std::size_t(xy >> 32);
}

// The noise of pair *p for a group's sixteen rows: entry x minus entry y of the transposed
// factors f.
inline __m128i noise_column(const int8_t* f, const ColumnPair* p) {
  std::size_t x, y;
  pair_indices(p, x, y);
  return _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x * 16)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + y * 16)));
}

// The same for a group's first eight rows, in the low half: the 8-byte halves of the entries.
inline __m128i half_column(const int8_t* f, const ColumnPair* p) {
  std::size_t x, y;
  pair_indices(p, x, y);
  return _mm_sub_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + x * 16)),
                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + y * 16)));
}

inline uint32_t sse2_xor_lanes(__m128i v) {
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

}  // namespace tvx::cpu_kernels
#endif
