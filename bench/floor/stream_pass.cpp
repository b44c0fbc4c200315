/*
 * XORs a buffer down to one 64-bit word, so that each full 32-byte block is loaded and enters the
 * result.
 */
#include "stream_pass.h"

#include <immintrin.h>

namespace tvx::peak {

__attribute__((target("avx2"))) uint64_t stream_pass(const uint8_t* bytes, std::size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a;
  std::size_t t = 0;
  for (; t + 64 <= n; t += 64) {
    a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + t)));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + t + 32)));
  }
  if (t + 32 <= n) a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + t)));
  const __m256i v = _mm256_xor_si256(a, b);
  const __m128i h = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return uint64_t(_mm_cvtsi128_si64(h)) ^ uint64_t(_mm_extract_epi64(h, 1));
}

}  // namespace tvx::peak
