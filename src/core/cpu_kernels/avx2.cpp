#include "core/cpu_kernels/avx2.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/portable.h"
#include "core/noise_blocks.h"
#include "core/cpu_kernels/sse2.h"

#define TVX_BLOCK_TARGET TVX_AVX2
#include "core/cpu_kernels/accumulate_2x4.h"
#undef TVX_BLOCK_TARGET

namespace tvx::cpu_kernels {

TVX_AVX2 void avx2_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n) {
  std::size_t t = 0;
  for (; t + 16 <= n; t += 16) {
    const __m256i vx =
        _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + t)));
    const __m256i ve =
        _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + t)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t), _mm256_add_epi16(vx, ve));
  }
  portable_fill(dst + t, x + t, e + t, n - t);
}

// Thirty-two positions of a group's rows as two 16 x 16 blocks side by side, one per 128-bit
// lane. Column j takes position (j % 2) * 16 + j / 2 in lane 0 and the one 8 further in lane
// 1: after the transpose the even bytes of a row are positions 0..15 in order and the odd
// bytes 16..31, so shifts widen them.
TVX_AVX2 bool avx2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                              std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                              std::size_t n) {
  if (!noise_blocks::indices_below({pairs, n}, g.rank)) return false;
  const int8_t* f = g.transposed;
  std::size_t t = 0;
  for (; t + 32 <= n; t += 32) {
    __m256i v[16], u[16];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 16; ++j) {
      const ColumnPair* p = pairs + t + (j % 2) * 16 + j / 2;
      v[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(noise_column(f, p)),
                                     noise_column(f, p + 8), 1);
    }
    // The transpose of transpose16x16, in both lanes at once.
    for (int round = 0; round < 4; ++round) {
      for (int q = 0; q < 8; ++q) {
        u[2 * q] = _mm256_unpacklo_epi8(v[q], v[q + 8]);
        u[2 * q + 1] = _mm256_unpackhi_epi8(v[q], v[q + 8]);
      }
      for (int q = 0; q < 16; ++q) v[q] = u[q];
    }
    for (std::size_t i = 0; i < count; ++i) {
      const __m256i lo = _mm256_srai_epi16(_mm256_slli_epi16(v[i], 8), 8);
      const __m256i hi = _mm256_srai_epi16(v[i], 8);
      const __m256i x0 =
          _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs[i] + t)));
      const __m256i x1 = _mm256_cvtepi8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs[i] + t + 16)));
      int16_t* row = dst + i * stride + t;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_add_epi16(lo, x0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16), _mm256_add_epi16(hi, x1));
    }
  }
  for (; t + 16 <= n; t += 16) sse2_noisy_block16(dst, stride, xs, count, f, pairs, t);
  portable_noisy_tail(dst, stride, xs, count, f, pairs, t, n);
  return true;
}

namespace {

struct MaddAdd {
  TVX_AVX2 static __m256i mac(__m256i p, __m256i a, __m256i b) {
    return _mm256_add_epi32(p, _mm256_madd_epi16(a, b));
  }
};

}  // namespace

constexpr KernelOps kAvx2Ops{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx2_noisy_fill,
                             accumulate_2x4<MaddAdd>};

TVX_AVX2 void avx2_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n) {
  const __m256i m = _mm256_set1_epi32(int(mask)), one = _mm256_set1_epi32(1);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 4 * j));
    const __m256i x = _mm256_and_si256(w, m);
    // High halves of the 64-bit products: even lanes from the even words, odd from the odd.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(w, m), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(w, 32), m);
    const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i y = _mm256_xor_si256(x, _mm256_add_epi32(high, one));
    // Interleaved within each 128-bit lane: pairs 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256i lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
    __m256i* at = reinterpret_cast<__m256i*>(out + j);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  portable_pairs(words + 4 * j, mask, out + j, n - j);
}

}  // namespace tvx::cpu_kernels
#endif
