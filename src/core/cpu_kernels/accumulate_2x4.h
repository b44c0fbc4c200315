#pragma once
// Internal to the AVX2, AVX-VNNI and AVX-512 kernels: the 2 x 4 block accumulation of
// KernelOps::accumulate, sixteen int16 positions per 256-bit vector, with the multiply-add of
// each level. An including file defines TVX_BLOCK_TARGET as its level's target attribute first,
// so that its copy is built for that level's instructions alone; Mac::mac(p, a, b) adds the
// pairwise int16 products of a and b to the int32 lanes of p, wrapping.

#include <cstddef>
#include <cstdint>

#include "core/cpu_kernels/simd_level.h"
#include "core/cpu_kernels/sse2.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {
namespace {

// The lane sums of p0..p7 as one vector (p0's sum in lane 0).
TVX_BLOCK_TARGET inline __m256i sum8_lanes(__m256i p0, __m256i p1, __m256i p2, __m256i p3,
                                           __m256i p4, __m256i p5, __m256i p6, __m256i p7) {
  // Per 128-bit half, after two rounds: the half-sums of p0..p3 and of p4..p7.
  const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p3));
  const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(p4, p5), _mm256_hadd_epi32(p6, p7));
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                          _mm256_permute2x128_si256(u0, u1, 0x31));
}

template <class Mac>
TVX_BLOCK_TARGET void accumulate_2x4(const int16_t* xs, const int16_t* ys, std::size_t stride,
                                     std::size_t seg, std::size_t nseg, bool last_ends_step,
                                     std::size_t nbi, std::size_t nbj, void* partials,
                                     uint32_t* acc, uint32_t* inner, uint32_t* snapshots) {
  __m256i* part = static_cast<__m256i*>(partials);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t bi = 0; bi < nbi; ++bi) {
    const int16_t* a0 = xs + 2 * bi * stride;
    const int16_t* a1 = a0 + stride;
    for (std::size_t bj = 0; bj < nbj; ++bj) {
      const int16_t* b0 = ys + 4 * bj * stride;
      const int16_t* b1 = b0 + stride;
      const int16_t* b2 = b1 + stride;
      const int16_t* b3 = b2 + stride;
      const std::size_t blk = bi * nbj + bj;
      __m256i* p = part + 8 * blk;
      __m256i* a = reinterpret_cast<__m256i*>(acc + 8 * blk);
      __m256i p00 = p[0], p01 = p[1], p02 = p[2], p03 = p[3];
      __m256i p10 = p[4], p11 = p[5], p12 = p[6], p13 = p[7];
      for (std::size_t k = 0; k < nseg; ++k) {
        for (std::size_t t = k * seg, end = t + seg; t < end; t += 16) {
          const __m256i va0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(a0 + t));
          const __m256i va1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(a1 + t));
          __m256i vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b0 + t));
          p00 = Mac::mac(p00, va0, vb);
          p10 = Mac::mac(p10, va1, vb);
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b1 + t));
          p01 = Mac::mac(p01, va0, vb);
          p11 = Mac::mac(p11, va1, vb);
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b2 + t));
          p02 = Mac::mac(p02, va0, vb);
          p12 = Mac::mac(p12, va1, vb);
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b3 + t));
          p03 = Mac::mac(p03, va0, vb);
          p13 = Mac::mac(p13, va1, vb);
        }
        if (k + 1 < nseg || last_ends_step) {
          const __m256i sum = _mm256_add_epi32(
              _mm256_loadu_si256(a), sum8_lanes(p00, p01, p02, p03, p10, p11, p12, p13));
          _mm256_storeu_si256(a, sum);
          inner[k] ^= sse2_xor_lanes(
              _mm_xor_si128(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
          if (snapshots) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(snapshots + (k * nbi * nbj + blk) * 8), sum);
          }
          p00 = p01 = p02 = p03 = p10 = p11 = p12 = p13 = zero;
        }
      }
      p[0] = p00, p[1] = p01, p[2] = p02, p[3] = p03;
      p[4] = p10, p[5] = p11, p[6] = p12, p[7] = p13;
    }
  }
}

}  // namespace
}  // namespace tvx::cpu_kernels
#endif
