#pragma once
// The instruction-set levels of the CPU kernels and the one probe of the running CPU. Each
// level's kernels have a file of their own (portable, sse2, avx2 with avx2_noisy_fill, avx_vnni,
// avx512); dispatch.cpp picks among them. The SIMD functions carry target attributes instead of
// whole-file flags, so no wider code can run before the probe has chosen it.

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TVX_HAVE_X86 1
#define TVX_AVX2 __attribute__((target("avx2")))
#define TVX_AVX_VNNI __attribute__((target("avx2,avxvnni")))
#define TVX_AVX512 \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))
#else
#define TVX_HAVE_X86 0
#endif

namespace tvx {

// Ordered by width. A level includes every level below it but for AVX-VNNI, which AVX-512 does
// not include: some AVX-512 CPUs lack the 256-bit VNNI encoding. Every kernel gives the same
// results.
enum class SimdLevel : uint8_t {
  kPortable,  // plain C++
  kSse2,      // the x86-64 baseline
  kAvx2,
  kAvxVnni,   // AVX2 with AVX-VNNI: the AVX2 kernels, products by vpdpwssd
  kAvx512,    // AVX-512 F, BW, VL, VBMI and VNNI: products by the EVEX vpdpwssd, byte-permute fill
};

// The widest level the running CPU has, probed once.
SimdLevel cpu_simd_level();

// Whether code of `level` can run on this CPU (and was compiled in).
bool cpu_supports(SimdLevel level);

}  // namespace tvx
