#pragma once
// Compact difficulty targets and the work-scaled target a jackpot value must not exceed.

#include <cstdint>
#include <span>

#include <boost/multiprecision/cpp_int.hpp>

namespace tvx {

using U256 = boost::multiprecision::uint256_t;

// Bits 24..31 exponent, 0..23 mantissa (bit 23 a sign bit: set means 0).
U256 compact_to_target(uint32_t bits);

// compact_to_target(bits) * work, or the largest value when that does not fit.
// work == 0 is an internal fault.
U256 work_target(uint32_t bits, uint64_t work);

// The scaling step of work_target: base * work when base <= floor(MAX / work), else MAX.
U256 scale_target(const U256& base, uint64_t work);

// 32 bytes read as a little-endian number.
U256 u256_from_le(std::span<const uint8_t, 32> bytes);

}  // namespace tvx
