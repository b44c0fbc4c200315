/*
 * Each checked helper tests for a zero divisor or an overflow before returning, and throws
 * InternalFault through fault if it finds one, so a value that comes back is exact.
 */
#include "core/fault.h"

namespace tvx {

void fault(const std::string& text) { throw InternalFault(text); }

void index_fault(std::size_t index, std::size_t len) {
  fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
        std::to_string(index));
}

uint64_t checked_rem(uint64_t a, uint64_t b) {
  if (b == 0) fault("attempt to calculate the remainder with a divisor of zero");
  return a % b;
}

uint64_t checked_div(uint64_t a, uint64_t b) {
  if (b == 0) fault("attempt to divide by zero");
  return a / b;
}

uint64_t checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  // The builtin returns true when the sum does not fit and r holds only the wrapped value:
  // UINT64_MAX + 1 faults instead of returning 0.
  if (__builtin_add_overflow(a, b, &r)) fault("attempt to add with overflow");
  return r;
}

uint64_t checked_sub(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_sub_overflow(a, b, &r)) fault("attempt to subtract with overflow");
  return r;
}

uint64_t checked_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) fault("attempt to multiply with overflow");
  return r;
}

}  // namespace tvx
