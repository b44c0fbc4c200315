#pragma once
// Internal to the peak tile kernels: the entry of each unit's file.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvx::peak {

std::array<uint32_t, 16> walk_avx2(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                   std::size_t cols, std::size_t L, std::size_t r);
std::array<uint32_t, 16> walk_avx_vnni(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                       std::size_t cols, std::size_t L, std::size_t r);
// 512-bit steps; with r below 64 the 256-bit form of the same instruction.
std::array<uint32_t, 16> walk_avx512(const uint8_t* x, std::size_t rows, const uint8_t* y,
                                     std::size_t cols, std::size_t L, std::size_t r);

}  // namespace tvx::peak
