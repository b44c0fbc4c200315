/*
 * Produces repeatable test inputs from small seeds and the noisy matrix expected for them. The
 * noise comes from the core functions, so only the addition and clamping are done here.
 */
#include "support/matrices.h"

#include <algorithm>
#include <numeric>

#include "core/noise.h"

namespace tvx::pack_test {

std::vector<std::int8_t> matrix_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::int8_t> bytes(count);
  // The + 1 keeps seed 0 from giving a zero state, which the shifts and xors could never leave.
  std::uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::int8_t& b : bytes) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // The shift leaves 31 bits, so the int is not negative; remainders 0 to 128 become -64 to 64.
    b = std::int8_t(int((s * 0x2545F4914F6CDD1Dull) >> 33) % 129 - 64);
  }
  return bytes;
}

b3::Bytes32 test_key(std::uint8_t seed) {
  b3::Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(seed * 31 + i * 17 + 1);
  return key;
}

// x must hold rows * k bytes, because its size also bounds the index into the noise.
std::vector<std::int8_t> reference_noisy(const std::vector<std::int8_t>& x, std::uint32_t rows,
                                         std::uint32_t k, std::uint32_t r, const b3::Bytes32& key,
                                         const b3::Bytes32& label) {
  std::vector<std::uint64_t> row_numbers(rows);
  std::iota(row_numbers.begin(), row_numbers.end(), 0);
  const FactorRows factors = factor_rows(key, label, std::uint16_t(r), row_numbers);
  const std::vector<ColumnPair> pairs = column_pairs(key, label, std::uint16_t(r), k);
  const std::vector<std::int8_t> noise = noise_strips(factors, pairs);
  std::vector<std::int8_t> noisy(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    noisy[i] = std::int8_t(std::clamp(int(x[i]) + int(noise[i]), -128, 127));
  }
  return noisy;
}

}  // namespace tvx::pack_test
