#pragma once
// Where warp instructions keep their data, and how the 128-byte swizzle lays out a box: the
// one statement of these layouts, used by kernels, by the CPU device's forms of the
// instructions and by host tests. All coordinates are row-major (row, column); lanes 0..31.

#include <cstdint>

#include "pack/kernels/device/kernel_spellings.h"

namespace tvx::dev {

struct MatrixCoord {
  int row;
  int col;
};

// mma.m16n8k32 with s8 inputs: lane `lane` holds elements a0..a15 of A (16 x 32) in registers
// a0..a3, four bytes each, element i in register i/4 byte i%4 (bits 8(i%4)+7 : 8(i%4)).
TVX_HOST_DEVICE constexpr MatrixCoord mma_m16n8k32_a(int lane, int i) {
  const int group = lane >> 2, thread = lane & 3;
  return MatrixCoord{(i & 4) == 0 ? group : group + 8, 4 * thread + (i & 3) + (i < 8 ? 0 : 16)};
}

// Elements b0..b7 of B (32 x 8, K x N) in registers b0, b1: row k, column n.
TVX_HOST_DEVICE constexpr MatrixCoord mma_m16n8k32_b(int lane, int i) {
  const int group = lane >> 2, thread = lane & 3;
  return MatrixCoord{4 * thread + (i & 3) + (i < 4 ? 0 : 16), group};
}

// Elements c0..c3 / d0..d3 of C and D (16 x 8), one 32-bit register each.
TVX_HOST_DEVICE constexpr MatrixCoord mma_m16n8k32_c(int lane, int i) {
  const int group = lane >> 2, thread = lane & 3;
  return MatrixCoord{i < 2 ? group : group + 8, 2 * thread + (i & 1)};
}

// ldmatrix .m8n8 .b16 (8 x 8 matrices of 16-bit elements, 16 bytes per row), not transposed.
struct MatrixRow {
  int matrix;
  int row;
};

struct RowBytes {
  int row;
  int byte;  // first of four bytes
};

// The row whose address lane `lane` supplies (lanes 0..8n-1 for .xn; the others are ignored).
TVX_HOST_DEVICE constexpr MatrixRow ldmatrix_row_source(int lane) {
  return MatrixRow{lane / 8, lane % 8};
}

// Register j of lane `lane` receives four bytes of matrix j: which row, from which byte.
TVX_HOST_DEVICE constexpr RowBytes ldmatrix_register_bytes(int lane) {
  return RowBytes{lane / 4, 4 * (lane % 4)};
}

// Offset of byte `byte` (0..127) of row `row` of a box 128 bytes wide, loaded with the
// 128-byte swizzle to a 1024-byte-aligned shared address: the 16-byte chunks of each row are
// permuted by XOR with the row index mod 8. XOR is its own inverse, so the same offset finds
// that byte when reading.
TVX_HOST_DEVICE constexpr std::uint32_t swizzle_128b_offset(std::uint32_t row, std::uint32_t byte) {
  return 128 * row + 16 * (((byte >> 4) ^ row) & 7) + (byte & 15);
}

// Offset of byte `byte` (0..63) of row `row` of a box 64 bytes wide, loaded with the 64-byte
// swizzle to a 512-byte-aligned shared address: a 128-byte line holds two rows, and the 16-byte
// chunks of each row are permuted by XOR with the line index mod 4 (address bits 8:7 into bits
// 5:4, as bits 9:7 go into bits 6:4 for the 128-byte swizzle).
TVX_HOST_DEVICE constexpr std::uint32_t swizzle_64b_offset(std::uint32_t row, std::uint32_t byte) {
  return 64 * row + 16 * (((byte >> 4) ^ (row >> 1)) & 3) + (byte & 15);
}

}  // namespace tvx::dev
