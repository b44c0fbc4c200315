#include "core/cpu_kernels/sse2.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/portable.h"
#include "core/noise_blocks.h"

namespace tvx::cpu_kernels {

void sse2_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n) {
  std::size_t t = 0;
  for (; t + 16 <= n; t += 16) {
    // Unpacking a vector with itself fills both halves of a lane with the same byte: -3 is 0xFD,
    // the lane becomes 0xFDFD, and the arithmetic shift by 8 leaves 0xFFFD, again -3.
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
// An odd byte already sits in the high half of its lane, so one arithmetic shift both sign-extends
// it and discards the even byte below.
inline __m128i sse2_odd_bytes(__m128i v) { return _mm_srai_epi16(v, 8); }

// Adds the strip bytes at x (16 positions) to the noise e, whose even bytes are positions
// 0..7 and odd bytes 8..15, and stores the int16 sums at row.
inline void store_noisy_row8(int16_t* row, const int8_t* x, __m128i e) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i s_lo = _mm_srai_epi16(_mm_unpacklo_epi8(s, s), 8);
  const __m128i s_hi = _mm_srai_epi16(_mm_unpackhi_epi8(s, s), 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_add_epi16(sse2_even_bytes(e), s_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8), _mm_add_epi16(sse2_odd_bytes(e), s_hi));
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
  transpose16x16(v);
  for (std::size_t i = 0; i < count; ++i) store_noisy_row8(dst + i * stride + t, xs[i] + t, v[i]);
}

// The same for up to eight rows from the 8-byte halves of the columns: each is interleaved
// with a second one (a byte's bits: row, then which column) and three rounds bring the row
// bits into the vector index. Vector q takes positions (q % 2) * 8 + (q / 4) * 2 + (q / 2) % 2
// and the one 4 further, the order of the even and odd bytes above.
static void sse2_noisy_block8(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                              std::size_t count, const int8_t* f, const ColumnPair* pairs,
                              std::size_t t) {
  __m128i v[8];
  for (std::size_t q = 0; q < 8; ++q) {
    const ColumnPair* p = pairs + t + (q % 2) * 8 + (q / 4) * 2 + (q / 2) % 2;
    v[q] = _mm_unpacklo_epi8(half_column(f, p), half_column(f, p + 4));
  }
  interleave_rounds<8>(v, 3);
  for (std::size_t i = 0; i < count; ++i) store_noisy_row8(dst + i * stride + t, xs[i] + t, v[i]);
}

bool sse2_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                     std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                     std::size_t n) {
  if (!noise_blocks::indices_below({pairs, n}, g.rank)) return false;
  const auto block = count <= 8 ? sse2_noisy_block8 : sse2_noisy_block16;
  std::size_t t = 0;
  for (; t + 16 <= n; t += 16) block(dst, stride, xs, count, g.transposed, pairs, t);
  portable_noisy_tail(dst, stride, xs, count, g.transposed, pairs, t, n);
  return true;
}

// The lane sums of v0..v3 as one vector (v0's sum in lane 0).
inline __m128i sse2_sum4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
  // Lane by lane, a holds v0[0] + v0[2], v1[0] + v1[2], v0[1] + v0[3] and v1[1] + v1[3]. b is the
  // same for v2 and v3, so one more add across the 64-bit halves finishes the four sums.
  const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
  const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

void sse2_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride, std::size_t seg,
                     std::size_t nseg, bool last_ends_step, std::size_t nbi, std::size_t nbj,
                     void* partials, uint32_t* acc, uint32_t* inner, uint32_t* snapshots) {
  // Eight 16-byte vectors per block, half the AVX2 size, so partials begun at one level cannot be
  // continued at the other.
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
          // Aligned loads: each row must start on a 16-byte boundary. seg must be a multiple of 8,
          // or the last load would take in positions past the segment.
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
          // Row 0's four sums go to the first half of the block's accumulators and row 1's to the
          // second, the same layout as in the AVX2 kernel.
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
          // The partials restart for the next step while acc keeps growing, so each snapshot holds
          // the total so far.
          p00 = p01 = p02 = p03 = p10 = p11 = p12 = p13 = zero;
        }
      }
      // After a segment that ends a step these are zeros; otherwise they carry the open step into
      // the next call.
      p[0] = p00, p[1] = p01, p[2] = p02, p[3] = p03;
      p[4] = p10, p[5] = p11, p[6] = p12, p[7] = p13;
    }
  }
}

constexpr KernelOps kSse2Ops{2, 4, 8 * sizeof(__m128i), 8, sse2_fill, sse2_noisy_fill,
                             sse2_accumulate};

// x86 is little-endian: the digests' bytes load as their words.
void sse2_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n) {
  const __m128i m = _mm_set1_epi32(int(mask)), one = _mm_set1_epi32(1);
  // _mm_set_epi32 lists the highest lane first, so this mask selects lanes 1 and 3.
  const __m128i odd_lanes = _mm_set_epi32(-1, 0, -1, 0);
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * j));
    const __m128i x = _mm_and_si128(w, m);
    // High halves of the 64-bit products: lanes 0, 2 from the even words, 1, 3 from the odd.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(w, m), 32);
    // Without the mask, the low halves of the odd products would be ORed into the even lanes and
    // corrupt their high words.
    const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(w, 32), m), odd_lanes);
    const __m128i y = _mm_xor_si128(x, _mm_add_epi32(_mm_or_si128(even, odd), one));
    __m128i* at = reinterpret_cast<__m128i*>(out + j);
    // The unpacks give x0 y0 x1 y1 and then x2 y2 x3 y3, so each x is stored next to its own y.
    _mm_storeu_si128(at, _mm_unpacklo_epi32(x, y));
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi32(x, y));
  }
  portable_pairs(words + 4 * j, mask, out + j, n - j);
}

// Sixteen columns of a group's noise: column j is one 16-byte difference of two entries of the
// transposed factors t; the 16 x 16 block is then turned back into rows.
void sse2_noise_block16(const int8_t* t, const ColumnPair* pairs, int8_t* rows_out, std::size_t k,
                        std::size_t count) {
  __m128i v[16];
  for (int j = 0; j < 16; ++j) {
    const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pairs[j].x * 16));
    const __m128i fy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pairs[j].y * 16));
    v[j] = _mm_sub_epi8(fx, fy);
  }
  transpose16x16(v);
  for (std::size_t i = 0; i < count; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows_out + i * k), v[i]);
  }
}

// The rows' next sixteen factors, transposed.
void sse2_factor_block16(const int8_t* const* rows, std::size_t count, std::size_t x,
                         int8_t* out) {
  __m128i v[16];
  for (std::size_t i = 0; i < 16; ++i) {
    // rows[i] is not touched from count on, and its place is filled with zeros: with count = 3,
    // bytes 3..15 of each entry written are zero.
    v[i] = i < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x))
                     : _mm_setzero_si128();
  }
  transpose16x16(v);
  for (std::size_t j = 0; j < 16; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * 16), v[j]);
  }
}

}  // namespace tvx::cpu_kernels
#endif
