#include "core/cpu_kernels/avx512.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/avx2.h"
#include "core/noise_blocks.h"

#define TVX_BLOCK_TARGET TVX_AVX512
#include "core/cpu_kernels/accumulate_2x4.h"
#undef TVX_BLOCK_TARGET

namespace tvx::cpu_kernels {

namespace {

// Byte permutes index at most 128 table bytes, so a rank of up to 256 keeps a row's factors in
// four registers; larger ranks take the AVX2 fill.
constexpr uint32_t kTableRank = 256;

// The x and y indices of 64 pairs as bytes, each index modulo 256: each pair's two words narrow
// to two bytes, then the even bytes are the x and the odd ones the y. The words are ORed into
// `any`.
TVX_AVX512 inline void pair_bytes(const ColumnPair* p, __m512i& x, __m512i& y, __m512i& any) {
  __m128i b[8];
  for (int q = 0; q < 8; ++q) {
    const __m512i words = _mm512_loadu_si512(p + 8 * q);
    any = _mm512_or_si512(any, words);
    b[q] = _mm512_cvtepi32_epi8(words);
  }
  __m512i half[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i* q = b + 4 * h;
    half[h] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(q[1], q[0])),
                                 _mm256_set_m128i(q[3], q[2]), 1);
  }
  alignas(64) static constexpr uint8_t kEven[64] = {
      0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,  32,  34,  36,  38,  40,  42,
      44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74,  76,  78,  80,  82,  84,  86,
      88, 90, 92, 94, 96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126};
  const __m512i even = _mm512_load_si512(kEven);
  x = _mm512_permutex2var_epi8(half[0], even, half[1]);
  y = _mm512_permutex2var_epi8(half[0], _mm512_add_epi8(even, _mm512_set1_epi8(1)), half[1]);
}

// F[idx] byte by byte from a row's factors in `Tables` vectors of 64 bytes; `high` has the
// bytes whose index is 128 or more.
template <int Tables>
TVX_AVX512 inline __m512i look_up(const int8_t* table, __m512i idx, __mmask64 high) {
  __m512i t[Tables];
  for (int q = 0; q < Tables; ++q) t[q] = _mm512_load_si512(table + 64 * q);
  if constexpr (Tables == 1) {
    return _mm512_permutexvar_epi8(idx, t[0]);
  } else if constexpr (Tables == 2) {
    return _mm512_permutex2var_epi8(t[0], idx, t[1]);
  } else {
    return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t[0], idx, t[1]),
                                  _mm512_permutex2var_epi8(t[2], idx, t[3]));
  }
}

// Thirty-two strip values plus their noise, in int16.
TVX_AVX512 inline __m512i widened_sum(__m256i strip, __m256i noise) {
  return _mm512_add_epi16(_mm512_cvtepi8_epi16(strip), _mm512_cvtepi8_epi16(noise));
}

// Positions [0, n - n % 64) of every row, a block of 64 at a time: the block's pair indices
// are narrowed once and serve all rows. The rest goes to the AVX2 fill. Lookups read only the
// tables, so the indices are checked once they have all been seen.
template <int Tables>
TVX_AVX512 bool fill_by_lookup(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                               std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                               std::size_t n) {
  constexpr std::size_t kTableBytes = 64 * Tables;
  alignas(64) int8_t tables[noise_blocks::kGroupRows][kTableBytes];
  for (std::size_t i = 0; i < count; ++i) {
    for (int q = 0; q < Tables; ++q) {
      const uint32_t have = g.rank > 64u * q ? g.rank - 64u * q : 0;
      const __mmask64 m = have >= 64 ? ~__mmask64(0) : (__mmask64(1) << have) - 1;
      _mm512_store_si512(tables[i] + 64 * q, _mm512_maskz_loadu_epi8(m, g.rows[i] + 64 * q));
    }
  }
  const std::size_t whole = n / 64 * 64;
  __m512i any = _mm512_setzero_si512();
  for (std::size_t t = 0; t < whole; t += 64) {
    __m512i x, y;
    pair_bytes(pairs + t, x, y, any);
    const __mmask64 x_high = _mm512_movepi8_mask(x), y_high = _mm512_movepi8_mask(y);
    for (std::size_t i = 0; i < count; ++i) {
      const __m512i e = _mm512_sub_epi8(look_up<Tables>(tables[i], x, x_high),
                                        look_up<Tables>(tables[i], y, y_high));
      const __m512i s = _mm512_loadu_si512(xs[i] + t);
      int16_t* row = dst + i * stride + t;
      _mm512_storeu_si512(row, widened_sum(_mm512_castsi512_si256(s), _mm512_castsi512_si256(e)));
      _mm512_storeu_si512(row + 32, widened_sum(_mm512_extracti64x4_epi64(s, 1),
                                                _mm512_extracti64x4_epi64(e, 1)));
    }
  }
  // The OR of all indices bounds the largest from above.
  if (uint32_t(_mm512_reduce_or_epi32(any)) >= g.rank &&
      !noise_blocks::indices_below({pairs, whole}, g.rank)) {
    return false;
  }
  if (whole == n) return true;
  const int8_t* rest[noise_blocks::kGroupRows];
  for (std::size_t i = 0; i < count; ++i) rest[i] = xs[i] + whole;
  return avx2_noisy_fill(dst + whole, stride, rest, count, g, pairs + whole, n - whole);
}

TVX_AVX512 bool avx512_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                                  std::size_t count, const NoiseGroup& g,
                                  const ColumnPair* pairs, std::size_t n) {
  if (g.rank <= 64) return fill_by_lookup<1>(dst, stride, xs, count, g, pairs, n);
  if (g.rank <= 128) return fill_by_lookup<2>(dst, stride, xs, count, g, pairs, n);
  if (g.rank <= kTableRank) return fill_by_lookup<4>(dst, stride, xs, count, g, pairs, n);
  return avx2_noisy_fill(dst, stride, xs, count, g, pairs, n);
}

// p + a0 b0 + a1 b1 per int32 lane, wrapping, in the EVEX encoding of AVX-512 VNNI.
struct Dpwssd {
  TVX_AVX512 static __m256i mac(__m256i p, __m256i a, __m256i b) {
    return _mm256_dpwssd_epi32(p, a, b);
  }
};

}  // namespace

TVX_AVX512 void avx512_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out,
                             std::size_t n) {
  const __m512i m = _mm512_set1_epi32(int(mask)), one = _mm512_set1_epi32(1);
  // Pairs 0..7 and 8..15 from the per-lane interleavings of x and y.
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m512i w = _mm512_loadu_si512(words + 4 * j);
    const __m512i x = _mm512_and_si512(w, m);
    // High halves of the 64-bit products: even lanes from the even words, odd from the odd.
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(w, m), 32);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(w, 32), m);
    const __m512i high = _mm512_mask_blend_epi32(0xAAAA, even, odd);
    const __m512i y = _mm512_xor_si512(x, _mm512_add_epi32(high, one));
    const __m512i lo = _mm512_unpacklo_epi32(x, y), hi = _mm512_unpackhi_epi32(x, y);
    _mm512_storeu_si512(out + j, _mm512_permutex2var_epi64(lo, first, hi));
    _mm512_storeu_si512(out + j + 8, _mm512_permutex2var_epi64(lo, second, hi));
  }
  avx2_pairs(words + 4 * j, mask, out + j, n - j);
}

constexpr KernelOps kAvx512Ops{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx512_noisy_fill,
                               accumulate_2x4<Dpwssd>};

}  // namespace tvx::cpu_kernels
#endif
