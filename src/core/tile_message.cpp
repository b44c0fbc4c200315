#include "core/tile_message.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fault.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TVX_HAVE_X86 1
#define TVX_AVX2 __attribute__((target("avx2")))
#else
#define TVX_HAVE_X86 0
#endif

// How the accumulation is laid out (the same for every kernel):
//
// The noisy values A + EA and B + EB lie in [-256, 254], so they fit int16 and a product
// fits in 17 bits; int16 pairwise multiply-add (pmaddwd) into int32 is therefore exact, and
// all later additions are 32-bit adds that wrap, as the definition's are. Addition mod 2^32
// is associative, so any order of the positions gives the definition's accumulators.
//
// The positions of each rank step are walked in chunks small enough that the noisy int16
// segments of all rows (converted once per chunk) stay in the L1 cache. The tile is cut into
// blocks of ri x rj (row, column) pairs whose partial sums stay in registers over a chunk and
// in a per-block partial array between chunks; at the end of a step the partials are reduced
// into the accumulators and XORed into the inner hash. Rows added to round the tile up to
// whole blocks are zero, so their accumulators stay 0 and never change the XOR; for the same
// reason the two sides may be swapped (the XOR over all pairs is symmetric).

namespace tvx {

namespace {

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

// Zeroed, 64-byte aligned storage.
template <class T>
std::unique_ptr<T[], AlignedFree> aligned_zeroed(std::size_t count) {
  const std::size_t bytes = ((count * sizeof(T) + 63) / 64) * 64 + 64;
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return std::unique_ptr<T[], AlignedFree>(static_cast<T*>(p));
}

struct KernelOps {
  std::size_t ri, rj;          // block shape: ri rows by rj columns
  std::size_t partial_bytes;   // partial-sum storage of one block
  std::size_t position_align;  // segment lengths must be multiples of this
  // dst[t] = x[t] + e[t] for t < n.
  void (*fill)(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n);
  // One chunk: nseg segments of seg positions each; row q of the (padded) row side starts at
  // xs + q * stride, and likewise for the column side. Each block adds the products of each
  // segment to its partial sums; where a segment ends a rank step (every segment but the
  // last, and the last when last_ends_step) the partials are added to the block's ri * rj
  // accumulators and cleared, and the XOR of those accumulators is XORed into inner[k].
  void (*accumulate)(const int16_t* xs, const int16_t* ys, std::size_t stride, std::size_t seg,
                     std::size_t nseg, bool last_ends_step, std::size_t nbi, std::size_t nbj,
                     void* partials, uint32_t* acc, uint32_t* inner);
};

// ---------------------------------------------------------------------------------------
// Portable kernel: plain C++, one pair at a time.

void portable_fill(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n) {
  for (std::size_t t = 0; t < n; ++t) dst[t] = int16_t(int16_t(x[t]) + int16_t(e[t]));
}

void portable_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride,
                         std::size_t seg, std::size_t nseg, bool last_ends_step, std::size_t nbi,
                         std::size_t nbj, void* partials, uint32_t* acc, uint32_t* inner) {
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
          s = 0;
        }
      }
      part[pair] = s;
    }
  }
}

constexpr KernelOps kPortableOps{1, 1, 4, 1, portable_fill, portable_accumulate};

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
                     void* partials, uint32_t* acc, uint32_t* inner) {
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
          p00 = p01 = p02 = p03 = p10 = p11 = p12 = p13 = zero;
        }
      }
      p[0] = p00, p[1] = p01, p[2] = p02, p[3] = p03;
      p[4] = p10, p[5] = p11, p[6] = p12, p[7] = p13;
    }
  }
}

constexpr KernelOps kSse2Ops{2, 4, 8 * sizeof(__m128i), 8, sse2_fill, sse2_accumulate};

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
                              uint32_t* inner) {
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
          p00 = p01 = p02 = p03 = p10 = p11 = p12 = p13 = zero;
        }
      }
      p[0] = p00, p[1] = p01, p[2] = p02, p[3] = p03;
      p[4] = p10, p[5] = p11, p[6] = p12, p[7] = p13;
    }
  }
}

constexpr KernelOps kAvx2Ops{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx2_accumulate};

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif  // TVX_HAVE_X86

const KernelOps& ops_of(TileKernel kernel) {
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

std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

}  // namespace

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

TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank) {
  return tile_message(a_strips, bt_strips, a_noise, bt_noise, dot_product_length, noise_rank,
                      tile_kernel_for(noise_rank));
}

TileMessage tile_message(std::span<const StripView> a_strips, std::span<const StripView> bt_strips,
                         std::span<const StripView> a_noise, std::span<const StripView> bt_noise,
                         uint64_t dot_product_length, uint64_t noise_rank, TileKernel kernel) {
  const uint64_t r = noise_rank, L = dot_product_length;
  if (r == 0) fault("attempt to divide by zero");
  if (L % r != 0) {
    fault(fmt::format("tile message: dot-product length {} is not a multiple of the rank {}", L,
                      r));
  }
  if (a_noise.size() != a_strips.size() || bt_noise.size() != bt_strips.size()) {
    fault(fmt::format("tile message: {} A strips with {} noise strips, {} B^T strips with {}",
                      a_strips.size(), a_noise.size(), bt_strips.size(), bt_noise.size()));
  }
  for (auto list : {a_strips, bt_strips, a_noise, bt_noise}) {
    for (const StripView& s : list) {
      if (s.size() < L) fault(fmt::format("tile message: strip of {} bytes, L = {}", s.size(), L));
    }
  }
  if (!tile_kernel_available(kernel)) fault("tile message: kernel not available");
  const KernelOps& ops = ops_of(kernel);
  if (r % ops.position_align != 0) fault(fmt::format("tile message: kernel needs r to be a multiple of {}", ops.position_align));

  const uint64_t steps = L / r;
  TileMessage msg{};
  if (a_strips.empty() || bt_strips.empty()) {
    for (uint64_t c = 0; c < steps; ++c) msg[c % 16] = std::rotl(msg[c % 16], 13);
    return msg;
  }

  // Row side X and column side Y; swapped when that needs fewer padded pairs.
  std::span<const StripView> xs = a_strips, xn = a_noise, ys = bt_strips, yn = bt_noise;
  auto padded_pairs = [&](std::size_t nx, std::size_t ny) {
    return round_up(nx, ops.ri) * round_up(ny, ops.rj);
  };
  if (padded_pairs(ys.size(), xs.size()) < padded_pairs(xs.size(), ys.size())) {
    std::swap(xs, ys);
    std::swap(xn, yn);
  }
  const std::size_t hx = round_up(xs.size(), ops.ri), hy = round_up(ys.size(), ops.rj);
  const std::size_t nbi = hx / ops.ri, nbj = hy / ops.rj, nblocks = nbi * nbj;

  // Chunk capacity per row: the int16 segments of all rows in about 32 KiB. A chunk holds
  // whole rank steps when r fits, else a piece of one step.
  const std::size_t cap = std::max<std::size_t>(16, (16384 / (hx + hy)) / 16 * 16);
  const bool whole_steps = r <= cap;
  const std::size_t steps_per_chunk = whole_steps ? std::size_t(cap / r) : 1;
  const std::size_t stride = whole_steps ? std::size_t(steps_per_chunk * r) : cap;
  auto seg = aligned_zeroed<int16_t>((hx + hy) * stride);  // padding rows stay zero
  int16_t* seg_x = seg.get();
  int16_t* seg_y = seg.get() + hx * stride;
  auto partials = aligned_zeroed<uint8_t>(nblocks * ops.partial_bytes);
  auto acc = aligned_zeroed<uint32_t>(nblocks * ops.ri * ops.rj);
  std::vector<uint32_t> inner(steps_per_chunk);

  auto fill_rows = [&](uint64_t start, std::size_t len) {
    for (std::size_t q = 0; q < xs.size(); ++q)
      ops.fill(seg_x + q * stride, xs[q].data() + start, xn[q].data() + start, len);
    for (std::size_t q = 0; q < ys.size(); ++q)
      ops.fill(seg_y + q * stride, ys[q].data() + start, yn[q].data() + start, len);
  };
  for (uint64_t c = 0; c < steps;) {
    if (whole_steps) {
      const std::size_t n = std::size_t(std::min<uint64_t>(steps_per_chunk, steps - c));
      fill_rows(c * r, std::size_t(n * r));
      std::fill(inner.begin(), inner.end(), 0);
      ops.accumulate(seg_x, seg_y, stride, std::size_t(r), n, true, nbi, nbj, partials.get(),
                     acc.get(), inner.data());
      for (std::size_t q = 0; q < n; ++q, ++c) msg[c % 16] = std::rotl(msg[c % 16], 13) ^ inner[q];
    } else {
      inner[0] = 0;
      const uint64_t end = (c + 1) * r;
      for (uint64_t start = c * r; start < end;) {
        const std::size_t len = std::size_t(std::min<uint64_t>(cap, end - start));
        fill_rows(start, len);
        start += len;
        ops.accumulate(seg_x, seg_y, stride, len, 1, start == end, nbi, nbj, partials.get(),
                       acc.get(), inner.data());
      }
      msg[c % 16] = std::rotl(msg[c % 16], 13) ^ inner[0];
      ++c;
    }
  }
  return msg;
}

}  // namespace tvx
