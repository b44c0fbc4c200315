#include "core/cpu_kernels/avx_vnni.h"

#if TVX_HAVE_X86
#include "core/cpu_kernels/avx2.h"

#pragma GCC push_options
#pragma GCC target("avx2,avxvnni")
#include "core/cpu_kernels/accumulate_2x4.h"
#pragma GCC pop_options

namespace tvx::cpu_kernels {

namespace {

// p + a0 b0 + a1 b1 per int32 lane, wrapping: the AVX2 multiply-add and add in one.
struct Dpwssd {
  TVX_AVX_VNNI static __m256i mac(__m256i p, __m256i a, __m256i b) {
    return _mm256_dpwssd_avx_epi32(p, a, b);
  }
};

TVX_AVX_VNNI void avx_vnni_accumulate(const int16_t* xs, const int16_t* ys, std::size_t stride,
                                      std::size_t seg, std::size_t nseg, bool last_ends_step,
                                      std::size_t nbi, std::size_t nbj, void* partials,
                                      uint32_t* acc, uint32_t* inner, uint32_t* snapshots) {
  accumulate_2x4<Dpwssd>(xs, ys, stride, seg, nseg, last_ends_step, nbi, nbj, partials, acc,
                         inner, snapshots);
}

}  // namespace

constexpr KernelOps kAvxVnniOps{2, 4, 8 * sizeof(__m256i), 16, avx2_fill, avx2_noisy_fill,
                                avx_vnni_accumulate};

}  // namespace tvx::cpu_kernels
#endif
