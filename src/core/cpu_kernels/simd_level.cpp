/*
 * Probes the CPU on the first call and keeps the answer in a function-local static, which C++
 * initialises once even with concurrent callers.
 */
#include "core/cpu_kernels/simd_level.h"

namespace tvx {

SimdLevel cpu_simd_level() {
  static const SimdLevel level = [] {
#if TVX_HAVE_X86
    __builtin_cpu_init();
    // AVX2 is required too because the AVX-512 table reuses the AVX2 kernels.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx2")) {
      return SimdLevel::kAvx512;
    }
    if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
    return SimdLevel::kSse2;
#else
    return SimdLevel::kPortable;
#endif
  }();
  return level;
}

}  // namespace tvx
