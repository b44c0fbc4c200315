#include "core/target.h"

#include "core/fault.h"
#include "core/little_endian.h"

namespace tvx {

U256 compact_to_target(uint32_t bits) {
  const uint32_t mantissa = bits & 0xFFFFFF;
  const uint32_t exponent = bits >> 24;
  if (mantissa == 0 || exponent == 0 || (bits & 0x800000) != 0) return 0;
  if (exponent <= 3) return U256(mantissa >> (8 * (3 - exponent)));
  const uint32_t shift = 8 * (exponent - 3);
  if (shift > 255) return 0;
  // uint256_t is a fixed-width unsigned type: bits shifted past bit 255 are dropped.
  return U256(mantissa) << shift;
}

U256 work_target(uint32_t bits, uint64_t work) { return scale_target(compact_to_target(bits), work); }

U256 scale_target(const U256& base, uint64_t work) {
  if (work == 0) fault("attempt to divide by zero");
  const U256 max = ~U256(0);
  if (base > max / work) return max;
  return base * work;
}

U256 u256_from_le(std::span<const uint8_t, 32> bytes) {
  // Word by word: a shift of the whole number per byte costs more than the rest of the check.
  U256 v = 0;
  for (std::size_t w = 4; w-- > 0;) v = (v << 64) | load_le<uint64_t>(bytes.data() + 8 * w);
  return v;
}

}  // namespace tvx
