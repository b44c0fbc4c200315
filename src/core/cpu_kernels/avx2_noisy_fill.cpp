// The AVX2 noisy fill, by the group's size and rank. Every path writes a row's 32 positions
// of a block as two vectors of int16 from one of noise bytes in which byte 2j holds position j
// and byte 2j + 1 position 16 + j, so shifts alone widen the noise.
//
// Ranks up to 32 look the factors up in registers (pshufb of the row's factors); larger ones
// read the group's transposed factors, one entry per index, and transpose the block back into
// rows: all sixteen bytes of an entry, or for groups of up to eight (four) rows only its first
// eight (four) in fewer rounds. Each block's indices are checked before its table reads.

#include "core/cpu_kernels/avx2.h"

#if TVX_HAVE_X86
#include <cstring>

#include "core/cpu_kernels/portable.h"
#include "core/cpu_kernels/sse2.h"
#include "core/noise_blocks.h"

namespace tvx::cpu_kernels {

namespace {

using noise_blocks::kGroupRows;

// Adds the strip bytes at x (32 positions) to the noise e and stores the int16 sums at row.
TVX_AVX2 inline void store_noisy_row(int16_t* row, const int8_t* x, __m256i e) {
  const __m256i lo = _mm256_srai_epi16(_mm256_slli_epi16(e, 8), 8);
  const __m256i hi = _mm256_srai_epi16(e, 8);
  const __m256i x0 =
      _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
  const __m256i x1 =
      _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_add_epi16(lo, x0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16), _mm256_add_epi16(hi, x1));
}

// Positions past the last whole block of 32: sixteen at a time, then one at a time.
TVX_AVX2 bool fill_tail(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                        std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                        std::size_t t, std::size_t n) {
  if (!noise_blocks::indices_below({pairs + t, n - t}, g.rank)) return false;
  for (; t + 16 <= n; t += 16) sse2_noisy_block16(dst, stride, xs, count, g.transposed, pairs, t);
  portable_noisy_tail(dst, stride, xs, count, g.transposed, pairs, t, n);
  return true;
}

// The largest of eight unsigned words.
TVX_AVX2 inline uint32_t max_lane(__m256i v) {
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(m));
}

// Whether every index of pairs p[0..31] is below the rank.
TVX_AVX2 inline bool block_below(const ColumnPair* p, uint32_t rank) {
  __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  for (int q = 1; q < 8; ++q) {
    top = _mm256_max_epu32(top, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * q)));
  }
  return max_lane(top) < rank;
}

// ---- Ranks up to 32: lookups in registers ----

// The x and y of pairs p[0..31] as bytes in the order of store_noisy_row (indices of 256 or
// more become some byte); the words' unsigned maximum is folded into `top`.
TVX_AVX2 inline void index_bytes(const ColumnPair* p, __m256i& x, __m256i& y, __m256i& top) {
  __m256i w[8];
  for (int q = 0; q < 8; ++q) {
    w[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * q));
    top = _mm256_max_epu32(top, w[q]);
  }
  // Lane 0 of q0 holds pairs 0, 1, 16, 17, 4, 5, 20, 21 as x, y bytes, lane 1 the ones 2
  // further; q1 the same 8 further. A shuffle parts x from y, each pair j beside 16 + j, and
  // the lanes meet in 32-bit units.
  const __m256i q0 = _mm256_packus_epi16(_mm256_packus_epi32(w[0], w[4]),
                                         _mm256_packus_epi32(w[1], w[5]));
  const __m256i q1 = _mm256_packus_epi16(_mm256_packus_epi32(w[2], w[6]),
                                         _mm256_packus_epi32(w[3], w[7]));
  const __m256i split = _mm256_setr_epi8(0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15, 0,
                                         4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15);
  const __m256i s0 = _mm256_shuffle_epi8(q0, split), s1 = _mm256_shuffle_epi8(q1, split);
  const __m256i a = _mm256_permute2x128_si256(s0, s1, 0x20);
  const __m256i b = _mm256_permute2x128_si256(s0, s1, 0x31);
  x = _mm256_unpacklo_epi32(a, b);
  y = _mm256_unpackhi_epi32(a, b);
}

// F[idx] for indices below 32 (below 16 unless Wide); lo and hi hold F[0..15] and F[16..31]
// in both lanes, `upper` has the sign bit of each byte whose index is 16 or more.
template <bool Wide>
TVX_AVX2 inline __m256i look_up(__m256i lo, __m256i hi, __m256i idx, __m256i upper) {
  if constexpr (!Wide) return _mm256_shuffle_epi8(lo, idx);
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, idx), _mm256_shuffle_epi8(hi, idx), upper);
}

// Lookups read only the rows' factors copied here, so the indices are checked once all of the
// blocks' have been seen.
template <bool Wide>
TVX_AVX2 bool fill_by_lookup(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                             std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                             std::size_t n) {
  alignas(32) int8_t factors[kGroupRows][32] = {};
  for (std::size_t i = 0; i < count; ++i) std::memcpy(factors[i], g.rows[i], g.rank);
  const std::size_t whole = n / 32 * 32;
  __m256i top = _mm256_setzero_si256();
  for (std::size_t t = 0; t < whole; t += 32) {
    __m256i x, y;
    index_bytes(pairs + t, x, y, top);
    const __m256i x_upper = _mm256_slli_epi16(x, 3), y_upper = _mm256_slli_epi16(y, 3);
    for (std::size_t i = 0; i < count; ++i) {
      const __m256i lo =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i*>(factors[i])));
      const __m256i hi = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<__m128i*>(factors[i] + 16)));
      const __m256i e = _mm256_sub_epi8(look_up<Wide>(lo, hi, x, x_upper),
                                        look_up<Wide>(lo, hi, y, y_upper));
      store_noisy_row(dst + i * stride + t, xs[i] + t, e);
    }
  }
  if (whole > 0 && max_lane(top) >= g.rank) return false;
  return fill_tail(dst, stride, xs, count, g, pairs, whole, n);
}

// ---- Larger ranks: the transposed factors ----

// The blocks are inlined into fill_by_table's loop: a call per block measured slower.
#define TVX_AVX2_BLOCK TVX_AVX2 inline __attribute__((always_inline))

// Rounds of interleaving the bytes of vector q with those of q + N / 2 in each lane (into
// 2q and 2q + 1): a round moves the top bit of the vector index to the bottom of the byte
// index, and the top bit of the byte index to the bottom of the vector index.
template <int N>
TVX_AVX2 inline void interleave_rounds(__m256i v[N], int rounds) {
  __m256i u[N];
  for (int round = 0; round < rounds; ++round) {
    for (int q = 0; q < N / 2; ++q) {
      u[2 * q] = _mm256_unpacklo_epi8(v[q], v[q + N / 2]);
      u[2 * q + 1] = _mm256_unpackhi_epi8(v[q], v[q + N / 2]);
    }
    for (int q = 0; q < N; ++q) v[q] = u[q];
  }
}

// Thirty-two positions as two 16 x 16 blocks side by side, one per lane: column j takes
// position (j % 2) * 16 + j / 2 in lane 0 and the one 8 further in lane 1, so that after four
// rounds row i is v[i] in the order of store_noisy_row.
TVX_AVX2_BLOCK bool table_block16(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                                  std::size_t count, const NoiseGroup& g,
                                  const ColumnPair* pairs, std::size_t t) {
  if (!block_below(pairs + t, g.rank)) return false;
  const int8_t* f = g.transposed;
  __m256i v[16];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < 16; ++j) {
    const ColumnPair* p = pairs + t + (j % 2) * 16 + j / 2;
    v[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(noise_column(f, p)),
                                   noise_column(f, p + 8), 1);
  }
  interleave_rounds<16>(v, 4);  // transpose16x16 in both lanes at once
  for (std::size_t i = 0; i < count; ++i) store_noisy_row(dst + i * stride + t, xs[i] + t, v[i]);
  return true;
}

// The end of a narrow block: w[0][q] and w[1][q] become the lanes of vector q, `rounds` bring
// the row bits into the vector index, and rows i < count are stored.
template <int N>
TVX_AVX2 inline void store_narrow_block(const __m128i (&w)[2][N], int rounds, int16_t* dst,
                                        std::size_t stride, const int8_t* const* xs,
                                        std::size_t count, std::size_t t) {
  __m256i v[N];
  for (int q = 0; q < N; ++q) v[q] = _mm256_set_m128i(w[1][q], w[0][q]);
  interleave_rounds<N>(v, rounds);
  for (std::size_t i = 0; i < count; ++i) store_noisy_row(dst + i * stride + t, xs[i] + t, v[i]);
}

// Thirty-two positions of up to eight rows: each 8-byte column is interleaved with a second
// one (a byte's bits: row, then which column), the results paired into lanes, and three
// rounds over eight vectors bring the row bits into the vector index. Vector q, lane l takes
// the columns of positions (q % 2) * 16 + l * 8 + s * 4 + (q / 4) * 2 + (q / 2) % 2, s = 0, 1,
// which puts the positions in the order of store_noisy_row.
TVX_AVX2_BLOCK bool table_block8(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                                 std::size_t count, const NoiseGroup& g,
                                 const ColumnPair* pairs, std::size_t t) {
  if (!block_below(pairs + t, g.rank)) return false;
  const int8_t* f = g.transposed;
  __m128i w[2][8];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t q = k % 8, lane = k / 8;
    const ColumnPair* p = pairs + t + (q % 2) * 16 + lane * 8 + (q / 4) * 2 + (q / 2) % 2;
    w[lane][q] = _mm_unpacklo_epi8(half_column(f, p), half_column(f, p + 4));
  }
  store_narrow_block(w, 3, dst, stride, xs, count, t);
  return true;
}

// The first four rows' noise of pair *p in the low quarter (as noise_column).
inline __m128i quarter_column(const int8_t* f, const ColumnPair* p) {
  std::size_t x, y;
  pair_indices(p, x, y);
  return _mm_sub_epi8(_mm_loadu_si32(f + x * 16), _mm_loadu_si32(f + y * 16));
}

// Thirty-two positions of up to four rows: two rounds of interleaving 4-byte columns fill a
// vector (a byte's bits: row, then which column twice), and two rounds over four vectors
// bring the row bits into the vector index. Vector q, lane l takes the columns of positions
// (q % 2) * 16 + l * 8 + a * 4 + b * 2 + q / 2 for a, b = 0, 1, the order of store_noisy_row.
TVX_AVX2_BLOCK bool table_block4(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                                 std::size_t count, const NoiseGroup& g,
                                 const ColumnPair* pairs, std::size_t t) {
  if (!block_below(pairs + t, g.rank)) return false;
  const int8_t* f = g.transposed;
  __m128i w[2][4];
#pragma GCC unroll 8
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t q = k % 4, lane = k / 4;
    const ColumnPair* p = pairs + t + (q % 2) * 16 + lane * 8 + q / 2;
    const __m128i a0 = _mm_unpacklo_epi8(quarter_column(f, p), quarter_column(f, p + 4));
    const __m128i a1 = _mm_unpacklo_epi8(quarter_column(f, p + 2), quarter_column(f, p + 6));
    w[lane][q] = _mm_unpacklo_epi8(a0, a1);
  }
  store_narrow_block(w, 2, dst, stride, xs, count, t);
  return true;
}

template <auto Block>
TVX_AVX2 bool fill_by_table(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                            std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                            std::size_t n) {
  std::size_t t = 0;
  for (; t + 32 <= n; t += 32) {
    if (!Block(dst, stride, xs, count, g, pairs, t)) return false;
  }
  return fill_tail(dst, stride, xs, count, g, pairs, t, n);
}

#undef TVX_AVX2_BLOCK

}  // namespace

TVX_AVX2 bool avx2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                              std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                              std::size_t n) {
  if (g.rank <= 16) return fill_by_lookup<false>(dst, stride, xs, count, g, pairs, n);
  if (g.rank <= 32) return fill_by_lookup<true>(dst, stride, xs, count, g, pairs, n);
  if (count <= 4) return fill_by_table<table_block4>(dst, stride, xs, count, g, pairs, n);
  if (count <= 8) return fill_by_table<table_block8>(dst, stride, xs, count, g, pairs, n);
  return fill_by_table<table_block16>(dst, stride, xs, count, g, pairs, n);
}

}  // namespace tvx::cpu_kernels
#endif
