#pragma once
// The AVX-512 kernels (F, BW and VBMI): the AVX2 tile kernels, with a noisy fill that looks
// each row's noise up in its own factors, sixty-four positions at a time.

#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {

extern const KernelOps kAvx512Ops;

}  // namespace tvx::cpu_kernels
#endif
