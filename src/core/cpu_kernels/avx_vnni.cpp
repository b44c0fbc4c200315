#include "core/cpu_kernels/avx_vnni.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/avx2.h"

#define TVX_BLOCK_TARGET TVX_AVX_VNNI
#include "core/cpu_kernels/accumulate_2x4.h"
#undef TVX_BLOCK_TARGET

namespace tvx::cpu_kernels {

namespace {

// p + a0 b0 + a1 b1 per int32 lane, wrapping: the AVX2 multiply-add and add in one.
struct Dpwssd {
  TVX_AVX_VNNI static __m256i mac(__m256i p, __m256i a, __m256i b) {
    return _mm256_dpwssd_avx_epi32(p, a, b);
  }
};

}  // namespace

constexpr KernelOps kAvxVnniOps{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx2_noisy_fill,
                                accumulate_2x4<Dpwssd>};

}  // namespace tvx::cpu_kernels
#endif
