#pragma once
// mma.sync.aligned.m16n8k32.row.col.s32.s8.s8.s32: D = A * B + C over one warp, A 16 x 32 and
// B 32 x 8 signed bytes, C and D 16 x 8 32-bit accumulators that wrap (no .satfinite). Each
// lane passes its fragments as layouts.h places them. All 32 lanes must execute it together;
// on the CPU device one that does not is a DeviceFault.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/layouts.h"

#if defined(TVX_SIM)
#include "sim/executor/warp.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

namespace sim_forms {

struct MmaIn {
  std::uint32_t a[4];
  std::uint32_t b[2];
  std::int32_t c[4];
};

struct MmaOut {
  std::int32_t d[4];
};

inline std::int8_t fragment_byte(const std::uint32_t* registers, int i) {
  return static_cast<std::int8_t>(registers[i / 4] >> (8 * (i % 4)));
}

inline void mma_m16n8k32_s8(const ::tvx::sim::CollectiveLanes& lanes) {
  std::int8_t a[16][32];
  std::int8_t bt[8][32];  // B transposed: bt[n][k]
  std::uint32_t acc[16][8];
  for (int lane = 0; lane < 32; ++lane) {
    const auto& in = *static_cast<const MmaIn*>(lanes.in[lane]);
    for (int i = 0; i < 16; ++i) {
      const MatrixCoord e = mma_m16n8k32_a(lane, i);
      a[e.row][e.col] = fragment_byte(in.a, i);
    }
    for (int i = 0; i < 8; ++i) {
      const MatrixCoord e = mma_m16n8k32_b(lane, i);
      bt[e.col][e.row] = fragment_byte(in.b, i);
    }
    for (int i = 0; i < 4; ++i) {
      const MatrixCoord e = mma_m16n8k32_c(lane, i);
      acc[e.row][e.col] = static_cast<std::uint32_t>(in.c[i]);
    }
  }
  for (int m = 0; m < 16; ++m) {
    for (int n = 0; n < 8; ++n) {
      std::int32_t dot = 0;  // |dot| <= 32 * 128 * 128: no overflow before the wrapping add
      for (int k = 0; k < 32; ++k) dot += a[m][k] * bt[n][k];
      acc[m][n] += static_cast<std::uint32_t>(dot);
    }
  }
  for (int lane = 0; lane < 32; ++lane) {
    auto& out = *static_cast<MmaOut*>(lanes.out[lane]);
    for (int i = 0; i < 4; ++i) {
      const MatrixCoord e = mma_m16n8k32_c(lane, i);
      out.d[i] = static_cast<std::int32_t>(acc[e.row][e.col]);
    }
  }
}

inline constexpr ::tvx::sim::CollectiveOp mma_m16n8k32_s8_op{
    "mma.sync.aligned.m16n8k32.row.col.s32.s8.s8.s32", &mma_m16n8k32_s8};

}  // namespace sim_forms

inline void mma_m16n8k32_s8(std::int32_t (&d)[4], const std::uint32_t (&a)[4],
                            const std::uint32_t (&b)[2], const std::int32_t (&c)[4]) {
  const sim_forms::MmaIn in{{a[0], a[1], a[2], a[3]}, {b[0], b[1]}, {c[0], c[1], c[2], c[3]}};
  sim_forms::MmaOut out;
  ::tvx::sim::warp_collective(sim_forms::mma_m16n8k32_s8_op, ~0u, &in, &out);
  for (int i = 0; i < 4; ++i) d[i] = out.d[i];
}

#else

TVX_DEVICE void mma_m16n8k32_s8(std::int32_t (&d)[4], const std::uint32_t (&a)[4],
                                const std::uint32_t (&b)[2], const std::int32_t (&c)[4]) {
  asm volatile(
      "mma.sync.aligned.m16n8k32.row.col.s32.s8.s8.s32 "
      "{%0, %1, %2, %3}, {%4, %5, %6, %7}, {%8, %9}, {%10, %11, %12, %13};"
      : "=r"(d[0]), "=r"(d[1]), "=r"(d[2]), "=r"(d[3])
      : "r"(a[0]), "r"(a[1]), "r"(a[2]), "r"(a[3]), "r"(b[0]), "r"(b[1]), "r"(c[0]), "r"(c[1]),
        "r"(c[2]), "r"(c[3]));
}

#endif

}  // namespace tvx::dev
