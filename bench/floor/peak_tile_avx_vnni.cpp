// Built with -mavx2 -mavxvnni: run only when the CPU has AVX-VNNI.
#include <immintrin.h>

#include "tile_walk.h"

namespace tvx::peak {

namespace {

// Two rows by four columns make eight accumulators, which one sums8 call reduces to a single
// vector: row i in lanes 0 to 3, row i + 1 in lanes 4 to 7.
struct AvxVnni {
  using V = __m256i;
  static constexpr std::size_t kCols = 4;
  static V zero() { return _mm256_setzero_si256(); }
  static V load(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  // The _avx form is the VEX encoding, which does not need AVX-512.
  static V mac(V acc, V a, V b) { return _mm256_dpbusd_avx_epi32(acc, a, b); }
  static V column_sum(V acc, V b) { return _mm256_dpbusd_avx_epi32(acc, _mm256_set1_epi8(1), b); }
  static __m256i sums8(const V* v) { return sum8(v); }
  static uint32_t lanes(V v) { return add_lanes(v); }
};

}  // namespace

std::array<uint32_t, 16> walk_avx_vnni(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                       std::size_t cols, std::size_t L, std::size_t r) {
  return walk<AvxVnni, true>(x, rows, y, cols, L, r, 1);
}

}  // namespace tvx::peak
