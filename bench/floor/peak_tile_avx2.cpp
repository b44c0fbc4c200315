// Built with -mavx2: run only when the CPU has it.
#include <immintrin.h>

#include "tile_walk.h"

namespace tvx::peak {

namespace {

// The walk's operations for int16 operands. These are signed already, so walk runs with kBiased
// false and column_sum has nothing to add.
struct Avx2Madd {
  using V = __m256i;
  static constexpr std::size_t kCols = 4;
  static V zero() { return _mm256_setzero_si256(); }
  static V load(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  // Neighbouring products are added in pairs, giving eight int32 sums; for values in int8 range a
  // pair reaches at most 2 * 16384.
  static V mac(V acc, V a, V b) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
  static V column_sum(V acc, V) { return acc; }
  static __m256i sums8(const V* v) { return sum8(v); }
  static uint32_t lanes(V v) { return add_lanes(v); }
};

}  // namespace

std::array<uint32_t, 16> walk_avx2(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                   std::size_t cols, std::size_t L, std::size_t r) {
  return walk<Avx2Madd, false>(x, rows, y, cols, L, r, 2);
}

}  // namespace tvx::peak
