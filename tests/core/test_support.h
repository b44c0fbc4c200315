#pragma once
// Helpers shared by the core tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/blake3.h"

namespace tvx::test {

// Bytes i % 251: no period that lines up with blocks or chunks.
std::vector<uint8_t> pattern_bytes(std::size_t n);

// Bytes from a fixed-seed generator.
std::vector<uint8_t> random_bytes(std::size_t n, uint64_t seed);

std::string hex(const b3::Bytes32& bytes);

bool have_b3sum();

// The hex digest that the b3sum tool gives for the bytes, keyed when `key` is set.
std::string b3sum(const std::vector<uint8_t>& data, const b3::Bytes32* key);

}  // namespace tvx::test
