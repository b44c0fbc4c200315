/*
 * Computes, one position at a time, the same fills, accumulators, column pairs and noise blocks as
 * the vector kernels, some of which call these functions for their leftovers. The noisy fill
 * checks the indices and leaves the arithmetic to the tail function, which does no checking. A
 * block here is one row by one column, so its partial sum is a single uint32_t.
 */
#include "core/cpu_kernels/portable.h"

#include "core/little_endian.h"
#include "core/noise_blocks.h"

namespace tvx::cpu_kernels {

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
      // Resumes the sum that an earlier call left when its last segment did not end a step; the
      // partials must be zero before the first call.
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

void portable_noisy_tail(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                         std::size_t count, const int8_t* f, const ColumnPair* pairs,
                         std::size_t t, std::size_t n) {
  for (std::size_t i = 0; i < count; ++i) {
    int16_t* row = dst + i * stride;
    for (std::size_t u = t; u < n; ++u) {
      // The difference wraps to int8 before it is widened: 100 - (-100) = 200 becomes -56, as in
      // the byte subtraction of the vector kernels.
      const int8_t e = int8_t(f[pairs[u].x * 16 + i] - f[pairs[u].y * 16 + i]);
      row[u] = int16_t(int16_t(xs[i][u]) + int16_t(e));
    }
  }
}

bool portable_noisy_fill(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                         std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                         std::size_t n) {
  if (!noise_blocks::indices_below({pairs, n}, g.rank)) return false;
  portable_noisy_tail(dst, stride, xs, count, g.transposed, pairs, 0, n);
  return true;
}

constexpr KernelOps kPortableOps{1, 1, 4, 1, portable_fill, portable_noisy_fill,
                                 portable_accumulate};

void portable_pairs(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    // With mask = 15 and w = 0x80000005, x is 5 and the product's high word is 7, so y = 5 ^ 8 =
    // 13.
    const uint32_t w = load_le<uint32_t>(words + 4 * j);
    const uint32_t x = w & mask;
    // The added term lies in [1, rank - 1]: x and y always differ.
    out[j] = {x, x ^ uint32_t(1 + ((uint64_t(w) * mask) >> 32))};
  }
}

void portable_noise_block16(const int8_t* t, const ColumnPair* pairs, int8_t* rows_out,
                            std::size_t k, std::size_t count) {
  for (std::size_t j = 0; j < 16; ++j) {
    // Indices are not checked here, so both entries of each pair must lie inside t.
    const int8_t* fx = t + pairs[j].x * 16;
    const int8_t* fy = t + pairs[j].y * 16;
    for (std::size_t i = 0; i < count; ++i) rows_out[i * k + j] = int8_t(fx[i] - fy[i]);
  }
}

void portable_factor_block16(const int8_t* const* rows, std::size_t count, std::size_t x,
                             int8_t* out) {
  for (std::size_t j = 0; j < 16; ++j) {
    // Runs over all the group's rows so that bytes past count are zeroed without reading rows[i].
    for (std::size_t i = 0; i < noise_blocks::kGroupRows; ++i) {
      out[j * noise_blocks::kGroupRows + i] = i < count ? rows[i][x + j] : 0;
    }
  }
}

}  // namespace tvx::cpu_kernels
