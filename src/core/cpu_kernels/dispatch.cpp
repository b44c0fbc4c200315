#include "core/cpu_kernels/kernel_ops.h"

#include "core/cpu_kernels/simd_level.h"

#include "core/noise_blocks.h"

namespace tvx {
namespace tile_kernels {

namespace {

// ---------------------------------------------------------------------------------------
// Portable kernel: plain C++, one pair at a time.

void portable_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n) {
  for (std::size_t t = 0; t < n; ++t) dst[t] = int16_t(int16_t(x[t]) + int16_t(e[t]));
}

void portable_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride,
                         std::size_t seg, std::size_t nseg, bool last_ends_step, std::size_t nbi,
                         std::size_t nbj, void* partials, uint32_t* acc, uint32_t* inner,
                         uint32_t* snapshots) {
  uint32_t* part = static_cast<uint32_t*>(partials);
  for (std::size_t i = 0; i < nbi; ++i) {
    for (std::size_t j = 0; j < nbj; ++j) {
      const std::size_t pair = i * nbj + j;
      uint32_t s = part[pair];
      for (std::size_t k = 0; k < nseg; ++k) {
        const int16_t* a = xs + i * stride + k * seg;
        const int16_t* b = ys + j * stride + k * seg;
        // |a * b| <= 65536: the int product is exact; the sum wraps in uint32_t.
        for (std::size_t t = 0; t < seg; ++t) s += uint32_t(int32_t(a[t]) * int32_t(b[t]));
        if (k + 1 < nseg || last_ends_step) {
          acc[pair] += s;
          inner[k] ^= acc[pair];
          if (snapshots) snapshots[k * nbi * nbj + pair] = acc[pair];
          s = 0;
        }
      }
      part[pair] = s;
    }
  }
}

void portable_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                         std::size_t count, const int8_t* f, const ColumnPair* pairs,
                         std::size_t n) {
  for (std::size_t i = 0; i < count; ++i) {
    int16_t* row = dst + i * stride;
    for (std::size_t t = 0; t < n; ++t) {
      const int8_t e = int8_t(f[pairs[t].x * 16 + i] - f[pairs[t].y * 16 + i]);
      row[t] = int16_t(int16_t(xs[i][t]) + int16_t(e));
    }
  }
}

constexpr KernelOps kPortableOps{1, 1, 4, 1, portable_fill, portable_noisy_fill,
                                 portable_accumulate};

#if TVX_HAVE_X86
// ---------------------------------------------------------------------------------------
// SSE2 kernel: 2 x 4 blocks, eight int16 positions per vector.

void sse2_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n) {
  std::size_t t = 0;
  for (; t + 16 <= n; t += 16) {
    const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + t));
    const __m128i ve = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + t));
    // Sign extension: each byte in the high half of a 16-bit lane, then shift down.
    const __m128i lo = _mm_add_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(vx, vx), 8),
                                     _mm_srai_epi16(_mm_unpacklo_epi8(ve, ve), 8));
    const __m128i hi = _mm_add_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(vx, vx), 8),
                                     _mm_srai_epi16(_mm_unpackhi_epi8(ve, ve), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t + 8), hi);
  }
  portable_fill(dst + t, x + t, e + t, n - t);
}

// Sign-extends the even bytes of each 16-bit lane (low) and the odd bytes (high).
inline __m128i sse2_even_bytes(__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 8), 8); }
inline __m128i sse2_odd_bytes(__m128i v) { return _mm_srai_epi16(v, 8); }

// The noise of pair *p for a group's sixteen rows: entry x minus entry y of the transposed
// factors f. Both indices come from one 8-byte load (x the low half, little-endian): the
// noisy fills are bound by loads, and this halves those of the indices.
inline __m128i noise_column(const int8_t* f, const ColumnPair* p) {
  static_assert(sizeof(ColumnPair) == 8 && offsetof(ColumnPair, y) == 4);
  uint64_t xy;
  std::memcpy(&xy, p, sizeof xy);
  const std::size_t x = uint32_t(xy), y = std::size_t(xy >> 32);
  return _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x * 16)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + y * 16)));
}

// Sixteen positions of a group's rows. Column j of the block is position (j % 2) * 8 + j / 2,
// so that after the transpose a row's bytes alternate between positions 0..7 and 8..15 and
// its even and odd bytes are the two halves in order: no shuffle to widen them.
void sse2_noisy_block16(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                        std::size_t count, const int8_t* f, const ColumnPair* pairs,
                        std::size_t t) {
  __m128i v[16];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < 16; ++j) v[j] = noise_column(f, pairs + t + (j % 2) * 8 + j / 2);
  noise_blocks::transpose16x16(v);
  for (std::size_t i = 0; i < count; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs[i] + t));
    const __m128i x_lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
    const __m128i x_hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8);
    const __m128i lo = _mm_add_epi16(sse2_even_bytes(v[i]), x_lo);
    const __m128i hi = _mm_add_epi16(sse2_odd_bytes(v[i]), x_hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * stride + t), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * stride + t + 8), hi);
  }
}

// Positions past the last whole block, one at a time.
void portable_noisy_tail(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                         std::size_t count, const int8_t* f, const ColumnPair* pairs,
                         std::size_t t, std::size_t n) {
  if (t == n) return;
  const int8_t* rest[noise_blocks::kGroupRows];
  for (std::size_t i = 0; i < count; ++i) rest[i] = xs[i] + t;
  portable_noisy_fill(dst + t, stride, rest, count, f, pairs + t, n - t);
}

void sse2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                     std::size_t count, const int8_t* f, const ColumnPair* pairs,
                     std::size_t n) {
  std::size_t t = 0;
  for (; t + 16 <= n; t += 16) sse2_noisy_block16(dst, stride, xs, count, f, pairs, t);
  portable_noisy_tail(dst, stride, xs, count, f, pairs, t, n);
}

// The lane sums of v0..v3 as one vector (v0's sum in lane 0).
inline __m128i sse2_sum4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
  const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
  const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

inline uint32_t sse2_xor_lanes(__m128i v) {
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

void sse2_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride, std::size_t seg,
                     std::size_t nseg, bool last_ends_step, std::size_t nbi, std::size_t nbj,
                     void* partials, uint32_t* acc, uint32_t* inner, uint32_t* snapshots) {
  __m128i* part = static_cast<__m128i*>(partials);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t bi = 0; bi < nbi; ++bi) {
    const int16_t* a0 = xs + 2 * bi * stride;
    const int16_t* a1 = a0 + stride;
    for (std::size_t bj = 0; bj < nbj; ++bj) {
      const int16_t* b0 = ys + 4 * bj * stride;
      const int16_t* b1 = b0 + stride;
      const int16_t* b2 = b1 + stride;
      const int16_t* b3 = b2 + stride;
      const std::size_t blk = bi * nbj + bj;
      __m128i* p = part + 8 * blk;
      __m128i* a = reinterpret_cast<__m128i*>(acc + 8 * blk);
      __m128i p00 = p[0], p01 = p[1], p02 = p[2], p03 = p[3];
      __m128i p10 = p[4], p11 = p[5], p12 = p[6], p13 = p[7];
      for (std::size_t k = 0; k < nseg; ++k) {
        for (std::size_t t = k * seg, end = t + seg; t < end; t += 8) {
          const __m128i va0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a0 + t));
          const __m128i va1 = _mm_load_si128(reinterpret_cast<const __m128i*>(a1 + t));
          __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b0 + t));
          p00 = _mm_add_epi32(p00, _mm_madd_epi16(va0, vb));
          p10 = _mm_add_epi32(p10, _mm_madd_epi16(va1, vb));
          vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b1 + t));
          p01 = _mm_add_epi32(p01, _mm_madd_epi16(va0, vb));
          p11 = _mm_add_epi32(p11, _mm_madd_epi16(va1, vb));
          vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b2 + t));
          p02 = _mm_add_epi32(p02, _mm_madd_epi16(va0, vb));
          p12 = _mm_add_epi32(p12, _mm_madd_epi16(va1, vb));
          vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b3 + t));
          p03 = _mm_add_epi32(p03, _mm_madd_epi16(va0, vb));
          p13 = _mm_add_epi32(p13, _mm_madd_epi16(va1, vb));
        }
        if (k + 1 < nseg || last_ends_step) {
          const __m128i s0 = _mm_add_epi32(_mm_loadu_si128(a), sse2_sum4(p00, p01, p02, p03));
          const __m128i s1 =
              _mm_add_epi32(_mm_loadu_si128(a + 1), sse2_sum4(p10, p11, p12, p13));
          _mm_storeu_si128(a, s0);
          _mm_storeu_si128(a + 1, s1);
          inner[k] ^= sse2_xor_lanes(_mm_xor_si128(s0, s1));
          if (snapshots) {
            __m128i* snap = reinterpret_cast<__m128i*>(snapshots + (k * nbi * nbj + blk) * 8);
            _mm_storeu_si128(snap, s0);
            _mm_storeu_si128(snap + 1, s1);
          }
          p00 = p01 = p02 = p03 = p10 = p11 = p12 = p13 = zero;
        }
      }
      p[0] = p00, p[1] = p01, p[2] = p02, p[3] = p03;
      p[4] = p10, p[5] = p11, p[6] = p12, p[7] = p13;
    }
  }
}

constexpr KernelOps kSse2Ops{2, 4, 8 * sizeof(__m128i), 8, sse2_fill, sse2_noisy_fill,
                             sse2_accumulate};

// ---------------------------------------------------------------------------------------
// AVX2 kernel: 2 x 4 blocks, sixteen int16 positions per vector.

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
TVX_AVX2 void avx2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                              std::size_t count, const int8_t* f, const ColumnPair* pairs,
                              std::size_t n) {
  std::size_t t = 0;
  for (; t + 32 <= n; t += 32) {
    __m256i v[16], u[16];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 16; ++j) {
      const ColumnPair* p = pairs + t + (j % 2) * 16 + j / 2;
      v[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(noise_column(f, p)),
                                     noise_column(f, p + 8), 1);
    }
    // The transpose of noise_blocks, in both lanes at once.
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
}

// The lane sums of p0..p7 as one vector (p0's sum in lane 0).
TVX_AVX2 inline __m256i avx2_sum8(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i p4,
                                  __m256i p5, __m256i p6, __m256i p7) {
  // Per 128-bit half, after two rounds: the half-sums of p0..p3 and of p4..p7.
  const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p3));
  const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(p4, p5), _mm256_hadd_epi32(p6, p7));
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                          _mm256_permute2x128_si256(u0, u1, 0x31));
}

TVX_AVX2 void avx2_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride,
                              std::size_t seg, std::size_t nseg, bool last_ends_step,
                              std::size_t nbi, std::size_t nbj, void* partials, uint32_t* acc,
                              uint32_t* inner, uint32_t* snapshots) {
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
          p00 = _mm256_add_epi32(p00, _mm256_madd_epi16(va0, vb));
          p10 = _mm256_add_epi32(p10, _mm256_madd_epi16(va1, vb));
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b1 + t));
          p01 = _mm256_add_epi32(p01, _mm256_madd_epi16(va0, vb));
          p11 = _mm256_add_epi32(p11, _mm256_madd_epi16(va1, vb));
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b2 + t));
          p02 = _mm256_add_epi32(p02, _mm256_madd_epi16(va0, vb));
          p12 = _mm256_add_epi32(p12, _mm256_madd_epi16(va1, vb));
          vb = _mm256_load_si256(reinterpret_cast<const __m256i*>(b3 + t));
          p03 = _mm256_add_epi32(p03, _mm256_madd_epi16(va0, vb));
          p13 = _mm256_add_epi32(p13, _mm256_madd_epi16(va1, vb));
        }
        if (k + 1 < nseg || last_ends_step) {
          const __m256i sum = _mm256_add_epi32(
              _mm256_loadu_si256(a), avx2_sum8(p00, p01, p02, p03, p10, p11, p12, p13));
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

constexpr KernelOps kAvx2Ops{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx2_noisy_fill,
                             avx2_accumulate};

#endif  // TVX_HAVE_X86

}  // namespace

const KernelOps& kernel_ops(TileKernel kernel) {
  switch (kernel) {
#if TVX_HAVE_X86
    case TileKernel::kSse2:
      return kSse2Ops;
    case TileKernel::kAvx2:
      return kAvx2Ops;
#endif
    default:
      return kPortableOps;
  }
}

}  // namespace tile_kernels

bool tile_kernel_available(TileKernel kernel) {
  switch (kernel) {
    case TileKernel::kPortable:
      return true;
#if TVX_HAVE_X86
    case TileKernel::kSse2:
      return true;
    case TileKernel::kAvx2:
      return cpu_has_avx2();
#endif
    default:
      return false;
  }
}

TileKernel tile_kernel_for(uint64_t noise_rank) {
  if (noise_rank == 0 || noise_rank % 16 != 0) return TileKernel::kPortable;
  if (tile_kernel_available(TileKernel::kAvx2)) return TileKernel::kAvx2;
  if (tile_kernel_available(TileKernel::kSse2)) return TileKernel::kSse2;
  return TileKernel::kPortable;
}

}  // namespace tvx
