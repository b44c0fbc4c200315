// Compact targets and the work-scaled target on raw inputs, against a second formulation:
// the mantissa's bytes placed at byte E - 3 of a 32-byte little-endian number, and the product
// taken in 512 bits and capped at 2^256 - 1. A work of 0 is the one internal fault.
//
// Input: [u32 bits] [u64 work] [32 hash bytes], little-endian; missing bytes read as 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/multiprecision/cpp_int.hpp>

#include "answer_checks.h"
#include "core/fault.h"
#include "core/target.h"

namespace {

using tvx::U256;
using U512 = boost::multiprecision::uint512_t;
using tvx::fuzz::property_failed;

U512 from_le(std::span<const uint8_t> bytes) {
  U512 v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v * 256 + bytes[i];
  return v;
}

// Bytes below position 0 are shifted out; bytes from position 32 on fall off the top.
U512 placed_target(uint32_t bits) {
  const uint32_t mantissa = bits & 0xFFFFFF, exponent = bits >> 24;
  if (mantissa == 0 || exponent == 0 || (bits & 0x800000)) return 0;
  std::array<uint8_t, 32> le{};
  for (int b = 0; b < 3; ++b) {
    const int position = int(exponent) - 3 + b;
    if (position >= 0 && position < 32) le[std::size_t(position)] = uint8_t(mantissa >> (8 * b));
  }
  return from_le(le);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::array<uint8_t, 44> in{};
  std::copy_n(data, std::min(size, in.size()), in.begin());
  const uint32_t bits = uint32_t(from_le(std::span(in).first(4)));
  const uint64_t work = uint64_t(from_le(std::span(in).subspan(4, 8)));
  const std::span<const uint8_t, 32> hash(in.data() + 12, 32);

  const U256 base = tvx::compact_to_target(bits);
  if (U512(base) != placed_target(bits)) property_failed("compact target", std::to_string(bits));

  if (U512(tvx::u256_from_le(hash)) != from_le(hash)) property_failed("little-endian hash");

  if (work == 0) {
    try {
      tvx::work_target(bits, work);
    } catch (const tvx::InternalFault&) {
      return 0;
    }
    property_failed("a work of 0 is not a fault");
  }
  const U512 max = (U512(1) << 256) - 1;
  const U512 expected = std::min(U512(base) * work, max);
  if (U512(tvx::work_target(bits, work)) != expected) {
    property_failed("work target", std::to_string(bits) + " x " + std::to_string(work));
  }
  return 0;
}
