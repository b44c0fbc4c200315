/*
 * Picks the multiply-accumulate unit, describes the operand layout it needs and runs the matching
 * walk. A caller takes the unit first, places bytes by operand_offset, then calls tile_product
 * with the same sizes, since the walk recomputes the chunks from them.
 */
#include "peak_tile.h"

#include <algorithm>

#include "tile_units.h"

namespace tvx::peak {

MacUnit widest_mac_unit() {
  // The 512-bit unit also needs BW and VL, for which its file is built.
  if (__builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl")) {
    return MacUnit::kAvx512Vnni;
  }
  if (__builtin_cpu_supports("avxvnni")) return MacUnit::kAvxVnni;
  return MacUnit::kAvx2Madd;
}

const char* mac_unit_name(MacUnit unit) {
  switch (unit) {
    case MacUnit::kAvx2Madd:
      return "AVX2 vpmaddwd on int16";
    case MacUnit::kAvxVnni:
      return "AVX-VNNI vpdpbusd, 256-bit";
    case MacUnit::kAvx512Vnni:
      return "AVX-512 VNNI vpdpbusd, 512-bit";
  }
  return "?";
}

std::size_t operand_bytes(MacUnit unit) { return unit == MacUnit::kAvx2Madd ? 2 : 1; }

std::size_t block_cols(MacUnit unit) { return unit == MacUnit::kAvx512Vnni ? 8 : 4; }

std::size_t operand_offset(MacUnit unit, std::size_t rows, std::size_t cols, std::size_t L,
                           std::size_t r, std::size_t n, std::size_t i, std::size_t t) {
  const std::size_t bytes = operand_bytes(unit), step_bytes = r * bytes;
  // `vec` must match the walk's own vector size, including walk_avx512's switch to 256 bits below
  // r = 64.
  const std::size_t vec = unit == MacUnit::kAvx512Vnni && step_bytes >= 64 ? 64 : 32;
  const std::size_t chunk = chunk_bytes(rows, cols, step_bytes, vec);
  // With one-byte operands, 16 rows, 16 columns, r = 256 and L = 1536, the chunks are 1024 and 512
  // bytes; byte 1100 of row 2 lies at 1024 * 16 + 2 * 512 + 76 = 17484.
  const std::size_t start = t / chunk * chunk, len = std::min(chunk, L * bytes - start);
  return start * n + i * len + (t - start);
}

std::array<uint32_t, 16> tile_product(MacUnit unit, const void* x, std::size_t rows,
                                      const void* y, std::size_t cols, std::size_t L,
                                      std::size_t r) {
  const auto* xb = static_cast<const uint8_t*>(x);
  const auto* yb = static_cast<const uint8_t*>(y);
  switch (unit) {
    case MacUnit::kAvx512Vnni:
      return walk_avx512(xb, rows, yb, cols, L, r);
    case MacUnit::kAvxVnni:
      return walk_avx_vnni(xb, rows, yb, cols, L, r);
    case MacUnit::kAvx2Madd:
      break;
  }
  return walk_avx2(xb, rows, yb, cols, L, r);
}

}  // namespace tvx::peak
