#pragma once
// The instruction-set levels of the CPU kernels and the one probe of the running CPU. Each
// level's kernels have a file of their own (portable, sse2, avx2, avx512); dispatch.cpp picks among
// them. The SIMD functions carry target attributes instead of whole-file flags, so no wider
// code can run before the probe has chosen it.

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TVX_HAVE_X86 1
#define TVX_AVX2 __attribute__((target("avx2")))
#define TVX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#else
#define TVX_HAVE_X86 0
#endif

namespace tvx {

// Ordered: a level includes every level below it. Every kernel gives the same results.
enum class SimdLevel : uint8_t {
  kPortable,  // plain C++
  kSse2,      // the x86-64 baseline
  kAvx2,
  kAvx512,    // AVX-512 F, BW and VBMI; the AVX2 kernels but for its noisy fill
};

// The widest level the running CPU has, probed once.
SimdLevel cpu_simd_level();

// Whether code of `level` can run on this CPU (and was compiled in).
inline bool cpu_supports(SimdLevel level) { return level <= cpu_simd_level(); }

}  // namespace tvx
