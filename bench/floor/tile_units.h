#pragma once
// Internal to the peak tile kernels: their chunks of positions and the entry of each unit's
// file.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tvx::peak {

// Operand bytes of all rows of one chunk: about the L1 data cache.
inline constexpr std::size_t kChunkBytes = 32768;
// Bytes per row of one chunk: whole rank steps when they fit the cache share, else a piece of
// one step; `vec` is the unit's vector size.
inline std::size_t chunk_bytes(std::size_t rows, std::size_t cols, std::size_t step_bytes,
                               std::size_t vec) {
  const std::size_t cap = std::max(vec, kChunkBytes / (rows + cols) / vec * vec);
  if (step_bytes <= cap) return cap / step_bytes * step_bytes;
  std::size_t chunk = step_bytes;
  while (chunk > cap) chunk /= 2;
  return chunk;
}

std::array<uint32_t, 16> walk_avx2(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                   std::size_t cols, std::size_t L, std::size_t r);
std::array<uint32_t, 16> walk_avx_vnni(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                       std::size_t cols, std::size_t L, std::size_t r);
// 512-bit steps; with r below 64 the 256-bit form of the same instruction.
std::array<uint32_t, 16> walk_avx512(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                     std::size_t cols, std::size_t L, std::size_t r);

}  // namespace tvx::peak
