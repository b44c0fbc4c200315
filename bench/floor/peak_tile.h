#pragma once
// The tile product at the widest exact multiply-accumulate this CPU has: rows x cols dot
// products over L positions in wrapping 32-bit arithmetic, the accumulators XOR-folded into a
// message word every r positions. The operands come ready in the unit's own form (the noisy
// add that makes them is the noise's cost).

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvx::peak {

enum class MacUnit : uint8_t {
  kAvx2Madd,    // vpmaddwd on int16, 16 products a 256-bit step
  kAvxVnni,     // vpdpbusd, 256-bit: 32 products a step
  kAvx512Vnni,  // vpdpbusd, 512-bit: 64 products a step
};

MacUnit widest_mac_unit();
const char* mac_unit_name(MacUnit unit);

// Bytes per operand value: 2 (int16) for kAvx2Madd, 1 for the others, whose row side is held
// as uint8 value + 128 (the products are corrected by 128 times each column's sum) and whose
// column side is int8.
std::size_t operand_bytes(MacUnit unit);

// Row and column counts the unit's blocks need: rows a multiple of 2, cols of block_cols(unit).
std::size_t block_cols(MacUnit unit);

// Where byte t of row i (of n rows) lies in a side's operands: positions come in chunks of
// bytes that fit the L1 cache with the other side's (as a fill would make them), chunk after
// chunk, each holding the n rows' pieces one after the other.
std::size_t operand_offset(MacUnit unit, std::size_t rows, std::size_t cols, std::size_t L,
                           std::size_t r, std::size_t n, std::size_t i, std::size_t t);

// The message: rows x[i] and columns y[j] in that layout (in operand bytes, 64-byte aligned);
// L a multiple of r, r a multiple of 32.
std::array<uint32_t, 16> tile_product(MacUnit unit, const void* x, std::size_t rows,
                                      const void* y, std::size_t cols, std::size_t L,
                                      std::size_t r);

}  // namespace tvx::peak
