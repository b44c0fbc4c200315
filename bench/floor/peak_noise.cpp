/*
 * Computes F[x] - F[y] in wrapping int8 vectors, in one of two ways. The lookup way holds a row's
 * factors in registers, turns the (x, y) words into index bytes once per group of positions, and
 * adds the strips in the same pass. The table way loads sixteen rows' factors per index and leaves
 * the strips to a second pass, noisy_add. Callers ask lookup_noise_handles about the rank before
 * taking the lookup way.
 */
#include "peak_noise.h"

#include <immintrin.h>

// Per-function targets let the rest of the file run on a CPU without these instructions, so
// has_vbmi must test for what PEAK_AVX512 enables.
#define PEAK_AVX2 __attribute__((target("avx2")))
#define PEAK_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

namespace tvx::peak {

namespace {

bool has_vbmi() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// Sixteen pairs' words narrowed to bytes, in order: x0..x7 y0..y7 | x8..x15 y8..y15.
PEAK_AVX2 inline __m256i pair_bytes16(const uint32_t* p) {
  __m256i w[4];
  for (int q = 0; q < 4; ++q) w[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * q));
  // The packs work within 128-bit lanes, so 0xD8 swaps the middle quarters back into order;
  // indices below 32 are far from saturating.
  const __m256i lo = _mm256_permute4x64_epi64(_mm256_packus_epi32(w[0], w[1]), 0xD8);
  const __m256i hi = _mm256_permute4x64_epi64(_mm256_packus_epi32(w[2], w[3]), 0xD8);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                         2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  return _mm256_shuffle_epi8(bytes, split);
}

// F[idx] for 32 indices below 32, from the factors' two halves broadcast to both lanes.
PEAK_AVX2 inline __m256i look_up32(__m256i low, __m256i high, __m256i idx) {
  // The shuffle picks by an index's low four bits, so both halves are looked up and bit 4 chooses:
  // index 21 takes entry 5 of `high`, which is F[21].
  const __m256i upper = _mm256_slli_epi16(idx, 3);  // bit 4 of each index to its sign bit
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, idx), _mm256_shuffle_epi8(high, idx), upper);
}

PEAK_AVX2 void lookup_rows_avx2(const int8_t* factors, uint32_t rank, const uint32_t* pairs,
                                const int8_t* strips, std::size_t rows, std::size_t n,
                                int8_t* out) {
  for (std::size_t t = 0; t < n; t += 32) {
    const __m256i v0 = pair_bytes16(pairs + 2 * t), v1 = pair_bytes16(pairs + 2 * t + 32);
    // v0 and v1 alternate eight x bytes with eight y bytes; the unpack and permute give x0..x31
    // and y0..y31 in position order.
    const __m256i x = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(v0, v1), 0xD8);
    const __m256i y = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(v0, v1), 0xD8);
    for (std::size_t i = 0; i < rows; ++i) {
      const int8_t* f = factors + i * rank;
      const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)));
      // Up to rank 16, bit 4 of an index is clear, so `high` is not selected and f + 16 need not
      // be read.
      const __m256i high = rank > 16 ? _mm256_broadcastsi128_si256(
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16)))
                                     : low;
      const __m256i e = _mm256_sub_epi8(look_up32(low, high, x), look_up32(low, high, y));
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strips + i * n + t));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * n + t), _mm256_add_epi8(s, e));
    }
  }
}

// A mask of the first min(count, 64) bytes.
inline __mmask64 low_bytes(uint32_t count) {
  // A shift by 64 would be undefined, hence the separate case; a count of 16 gives 0xFFFF.
  return count >= 64 ? ~__mmask64(0) : (__mmask64(1) << count) - 1;
}

PEAK_AVX512 void lookup_rows_avx512(const int8_t* factors, uint32_t rank, const uint32_t* pairs,
                                    const int8_t* strips, std::size_t rows, std::size_t n,
                                    int8_t* out) {
  // Byte t of `even` is 2t and of `odd` 2t + 1, which pick x and y out of the interleaved bytes in
  // h0 and h1.
  const __m512i even = _mm512_set_epi8(
      126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90, 88,
      86, 84, 82, 80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42,
      40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_add_epi8(even, _mm512_set1_epi8(1));
  for (std::size_t t = 0; t < n; t += 64) {
    __m128i b[8];
    for (int q = 0; q < 8; ++q) b[q] = _mm512_cvtepi32_epi8(_mm512_loadu_si512(pairs + 2 * t + 16 * q));
    const __m512i h0 = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(b[1], b[0])),
                                          _mm256_set_m128i(b[3], b[2]), 1);
    const __m512i h1 = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(b[5], b[4])),
                                          _mm256_set_m128i(b[7], b[6]), 1);
    const __m512i x = _mm512_permutex2var_epi8(h0, even, h1);
    const __m512i y = _mm512_permutex2var_epi8(h0, odd, h1);
    for (std::size_t i = 0; i < rows; ++i) {
      const int8_t* f = factors + i * rank;
      // Masked loads stop at the row's last factor. Rank 100 loads 64 bytes and then 36, and index
      // 70 has bit 6 set, so it reads t1[6], which is f[70].
      const __m512i t0 = _mm512_maskz_loadu_epi8(low_bytes(rank), f);
      const __m512i t1 = rank > 64 ? _mm512_maskz_loadu_epi8(low_bytes(rank - 64), f + 64) : t0;
      const __m512i e = _mm512_sub_epi8(_mm512_permutex2var_epi8(t0, x, t1),
                                        _mm512_permutex2var_epi8(t0, y, t1));
      const __m512i s = _mm512_loadu_si512(strips + i * n + t);
      _mm512_storeu_si512(out + i * n + t, _mm512_add_epi8(s, e));
    }
  }
}

PEAK_AVX2 void table_noise_avx2(const int8_t* table, const uint32_t* pairs, std::size_t n,
                                int8_t* noise) {
  // Two positions a step, one per 128-bit lane: p[0] and p[1] are x and y of position t, p[2] and
  // p[3] those of t + 1, so n must be even.
  for (std::size_t t = 0; t < n; t += 2) {
    const uint32_t* p = pairs + 2 * t;
    const __m256i fx = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * p[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * p[2])), 1);
    const __m256i fy = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * p[1]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * p[3])), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(noise + 16 * t), _mm256_sub_epi8(fx, fy));
  }
}

// Bytes are matched by offset alone, so after table_noise the strips must be interleaved by
// sixteen rows as the noise is.
PEAK_AVX2 void noisy_add_avx2(const int8_t* strips, const int8_t* noise, std::size_t bytes,
                              int8_t* out) {
  for (std::size_t t = 0; t < bytes; t += 32) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strips + t));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), _mm256_add_epi8(s, e));
  }
}

}  // namespace

// The limits are two registers' worth of factors: 2 x 64 bytes for the permute, 2 x 16 for the
// shuffle.
bool lookup_noise_handles(uint32_t rank) {
  if (has_vbmi()) return rank <= 128;
  return __builtin_cpu_supports("avx2") && rank <= 32;
}

void lookup_noisy_rows(const int8_t* factors, uint32_t rank, const uint32_t* pairs,
                       const int8_t* strips, std::size_t rows, std::size_t n, int8_t* out) {
  if (has_vbmi()) return lookup_rows_avx512(factors, rank, pairs, strips, rows, n, out);
  lookup_rows_avx2(factors, rank, pairs, strips, rows, n, out);
}

void table_noise(const int8_t* table, const uint32_t* pairs, std::size_t n, int8_t* noise) {
  table_noise_avx2(table, pairs, n, noise);
}

void noisy_add(const int8_t* strips, const int8_t* noise, std::size_t bytes, int8_t* out) {
  noisy_add_avx2(strips, noise, bytes, out);
}

}  // namespace tvx::peak
