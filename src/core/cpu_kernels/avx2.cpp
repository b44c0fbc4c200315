/*
 * Widens and adds byte rows, accumulates products in 2 x 4 blocks, and derives index pairs from
 * 32-bit words. The loops here take whole vectors and leave the remainder to the portable kernels,
 * so both must agree position for position. The operations table instantiates the shared
 * accumulation with a separate multiply and add; pair derivation stays outside it.
 */
#include "core/cpu_kernels/avx2.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/portable.h"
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
    // Sums span -256 to 254, hence the widening before the add.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t), _mm256_add_epi16(vx, ve));
  }
  portable_fill(dst + t, x + t, e + t, n - t);
}

namespace {

struct MaddAdd {
  TVX_AVX2 static __m256i mac(__m256i p, __m256i a, __m256i b) {
    return _mm256_add_epi32(p, _mm256_madd_epi16(a, b));
  }
};

}  // namespace

// Eight vectors per block hold the running sums accumulate_2x4 keeps between calls.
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
    // These high halves already sit in the odd lanes, so only the even products need shifting.
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(w, 32), m);
    const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
    // For a nonzero mask, high + 1 lies in 1 to mask, so y differs from x. Mask 7 and word
    // 0x80000005 give x = 5, high = 3, y = 5 ^ 4 = 1.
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
