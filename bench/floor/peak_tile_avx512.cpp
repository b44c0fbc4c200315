// Built with -mavx512f -mavx512bw -mavx512vl -mavx512vnni: run only when the CPU has them.
#include <immintrin.h>

#include "tile_walk.h"

namespace tvx::peak {

namespace {

// Row bytes are unsigned and column bytes signed, as vpdpbusd takes them. A row value v is held as
// v + 128, so v = -3 with column value 5 gives 125 * 5 = 625, and the walk subtracts 128 * 5 to
// get -15.
struct Avx512Vnni {
  using V = __m512i;
  static constexpr std::size_t kCols = 8;
  static V zero() { return _mm512_setzero_si512(); }
  static V load(const uint8_t* p) { return _mm512_load_si512(p); }
  static V mac(V acc, V a, V b) { return _mm512_dpbusd_epi32(acc, a, b); }
  // Multiplying by ones adds up the column bytes, which the walk scales by 128 for that
  // correction.
  static V column_sum(V acc, V b) { return _mm512_dpbusd_epi32(acc, _mm512_set1_epi8(1), b); }
  static uint32_t lanes(V v) { return uint32_t(_mm512_reduce_add_epi32(v)); }
  static __m256i sums8(const V* v) {
    __m256i halves[8];
    for (int q = 0; q < 8; ++q) {
      // The halves are added first because sum8 takes 256-bit vectors and only the lane totals
      // matter.
      halves[q] = _mm256_add_epi32(_mm512_castsi512_si256(v[q]), _mm512_extracti64x4_epi64(v[q], 1));
    }
    return sum8(halves);
  }
};

// The same instruction on 256 bits, for rank steps shorter than one 512-bit vector.
struct Avx512VnniHalf {
  using V = __m256i;
  static constexpr std::size_t kCols = 8;
  static V zero() { return _mm256_setzero_si256(); }
  static V load(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  static V mac(V acc, V a, V b) { return _mm256_dpbusd_epi32(acc, a, b); }
  static V column_sum(V acc, V b) { return _mm256_dpbusd_epi32(acc, _mm256_set1_epi8(1), b); }
  static uint32_t lanes(V v) { return add_lanes(v); }
  static __m256i sums8(const V* v) { return sum8(v); }
};

}  // namespace

std::array<uint32_t, 16> walk_avx512(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                     std::size_t cols, std::size_t L, std::size_t r) {
  // A step of 32 bytes would end inside a 64-byte vector, and the fold must fall exactly on step
  // ends.
  if (r < sizeof(__m512i)) return walk<Avx512VnniHalf, true>(x, rows, y, cols, L, r, 1);
  return walk<Avx512Vnni, true>(x, rows, y, cols, L, r, 1);
}

}  // namespace tvx::peak
