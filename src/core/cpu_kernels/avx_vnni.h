#pragma once
// The AVX-VNNI kernels: the AVX2 kernels with the products of each 2 x 4 block made by the
// fused vpdpwssd, for CPUs that have the 256-bit VNNI encoding (with or without AVX-512).

#include "core/cpu_kernels/kernel_ops.h"
#include "core/cpu_kernels/simd_level.h"

#if TVX_HAVE_X86
namespace tvx::cpu_kernels {

extern const KernelOps kAvxVnniOps;

}  // namespace tvx::cpu_kernels
#endif
