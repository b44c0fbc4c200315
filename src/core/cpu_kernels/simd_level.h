#pragma once
// What the x86 SIMD paths share: the intrinsics, a marker for functions built for AVX2, and
// whether the CPU running has it. Elsewhere TVX_HAVE_X86 is 0 and only portable code builds.

#if defined(__x86_64__)
#include <immintrin.h>
#define TVX_HAVE_X86 1
#define TVX_AVX2 __attribute__((target("avx2")))

namespace tvx {

// Asked once: AVX2 functions are chosen at run time, never through resolvers that run
// before the program does.
inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace tvx
#else
#define TVX_HAVE_X86 0
#endif
