#pragma once
// ldmatrix.sync.aligned.m8n8.{x1,x2,x4}.shared.b16: loads one, two or four 8 x 8 matrices of
// 16-bit elements from shared memory over one warp. Lane L supplies the address of row L%8 of
// matrix L/8 (lanes past 8n are ignored); each row address must be 16-byte aligned. Register j
// of lane L receives bytes 4(L%4) .. 4(L%4)+3 of row L/4 of matrix j (layouts.h). All 32 lanes
// execute it together; on the CPU device a row outside the block's shared memory, a misaligned
// row or a missing lane is a DeviceFault.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/layouts.h"

#if defined(TVX_SIM)
#include <cstring>

#include "sim/executor/access_checks.h"
#include "sim/executor/warp.h"
#else
#include "pack/kernels/device/ptx_operands.h"
#endif

namespace tvx::dev {

#if defined(TVX_SIM)

namespace sim_forms {

struct LdmatrixIn {
  const void* row;
};

struct LdmatrixOut {
  std::uint32_t r[4];
};

template <int Matrices>
void ldmatrix(const ::tvx::sim::CollectiveLanes& lanes) {
  unsigned char rows[Matrices][8][16];
  for (int lane = 0; lane < 8 * Matrices; ++lane) {
    const void* address = static_cast<const LdmatrixIn*>(lanes.in[lane])->row;
    ::tvx::sim::require_shared(address, 16, "ldmatrix", lane);
    ::tvx::sim::require_aligned(address, 16, "ldmatrix", lane);
    const MatrixRow source = ldmatrix_row_source(lane);
    std::memcpy(rows[source.matrix][source.row], address, 16);
  }
  for (int lane = 0; lane < 32; ++lane) {
    auto& out = *static_cast<LdmatrixOut*>(lanes.out[lane]);
    const RowBytes bytes = ldmatrix_register_bytes(lane);
    for (int j = 0; j < Matrices; ++j) {
      const unsigned char* p = rows[j][bytes.row] + bytes.byte;
      out.r[j] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                 std::uint32_t{p[3]} << 24;
    }
  }
}

template <int Matrices>
inline constexpr ::tvx::sim::CollectiveOp ldmatrix_op{
    Matrices == 1   ? "ldmatrix.sync.aligned.m8n8.x1.shared.b16"
    : Matrices == 2 ? "ldmatrix.sync.aligned.m8n8.x2.shared.b16"
                    : "ldmatrix.sync.aligned.m8n8.x4.shared.b16",
    &ldmatrix<Matrices>};

template <int Matrices>
void load_matrices(std::uint32_t* r, const void* row) {
  const LdmatrixIn in{row};
  LdmatrixOut out;
  ::tvx::sim::warp_collective(ldmatrix_op<Matrices>, ~0u, &in, &out);
  for (int j = 0; j < Matrices; ++j) r[j] = out.r[j];
}

}  // namespace sim_forms

inline void ldmatrix_x1(std::uint32_t& r, const void* row) { sim_forms::load_matrices<1>(&r, row); }

inline void ldmatrix_x2(std::uint32_t (&r)[2], const void* row) {
  sim_forms::load_matrices<2>(r, row);
}

inline void ldmatrix_x4(std::uint32_t (&r)[4], const void* row) {
  sim_forms::load_matrices<4>(r, row);
}

#else

TVX_DEVICE void ldmatrix_x1(std::uint32_t& r, const void* row) {
  asm volatile("ldmatrix.sync.aligned.m8n8.x1.shared.b16 {%0}, [%1];"
               : "=r"(r)
               : "r"(shared_address(row)));
}

TVX_DEVICE void ldmatrix_x2(std::uint32_t (&r)[2], const void* row) {
  asm volatile("ldmatrix.sync.aligned.m8n8.x2.shared.b16 {%0, %1}, [%2];"
               : "=r"(r[0]), "=r"(r[1])
               : "r"(shared_address(row)));
}

TVX_DEVICE void ldmatrix_x4(std::uint32_t (&r)[4], const void* row) {
  asm volatile("ldmatrix.sync.aligned.m8n8.x4.shared.b16 {%0, %1, %2, %3}, [%4];"
               : "=r"(r[0]), "=r"(r[1]), "=r"(r[2]), "=r"(r[3])
               : "r"(shared_address(row)));
}

#endif

}  // namespace tvx::dev
