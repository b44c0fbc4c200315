#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
#include <cpuid.h>
#endif

namespace tvx {

namespace {

#if TVX_HAVE_X86
// AVX-VNNI is leaf 7, sub-leaf 1, EAX bit 4; not every compiler's feature probe knows its name.
// The AVX state it needs is the one the AVX2 probe has already found enabled.
bool cpuid_avx_vnni() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 4)) != 0;
}
#endif

struct Probe {
  SimdLevel widest = SimdLevel::kPortable;
  bool avx_vnni = false;
};

const Probe& probe() {
  static const Probe p = [] {
    Probe out;
#if TVX_HAVE_X86
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    out.avx_vnni = avx2 && cpuid_avx_vnni();
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni")) {
      out.widest = SimdLevel::kAvx512;
    } else if (out.avx_vnni) {
      out.widest = SimdLevel::kAvxVnni;
    } else {
      out.widest = avx2 ? SimdLevel::kAvx2 : SimdLevel::kSse2;
    }
#endif
    return out;
  }();
  return p;
}

}  // namespace

SimdLevel cpu_simd_level() { return probe().widest; }

bool cpu_supports(SimdLevel level) {
  if (level == SimdLevel::kAvxVnni) return probe().avx_vnni;
  return level <= probe().widest;
}

}  // namespace tvx
