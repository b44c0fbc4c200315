#pragma once
// Matrices and noise keys for the tests, and the noisy matrices the shared noise algorithms
// define for them.

#include <cstdint>
#include <vector>

#include "core/blake3.h"

namespace tvx::pack_test {

// `count` bytes in [-64, 64], fixed by `seed`.
std::vector<std::int8_t> matrix_bytes(std::size_t count, std::uint32_t seed);

// 32 bytes fixed by `seed`.
b3::Bytes32 test_key(std::uint8_t seed);

// The noisy rows 0 .. rows - 1 of `x` (rows of k bytes) with the noise of key, label and rank:
// clamp(x + E, -128, 127), from the shared noise algorithms.
std::vector<std::int8_t> reference_noisy(const std::vector<std::int8_t>& x, std::uint32_t rows,
                                         std::uint32_t k, std::uint32_t r, const b3::Bytes32& key,
                                         const b3::Bytes32& label);

}  // namespace tvx::pack_test
