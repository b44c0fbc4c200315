#pragma once
// Internal faults: spots where the arithmetic or an invariant refuses to go on. They are not
// verdicts; the verifier's export catches them and answers status 2 with "panic: <text>".
// Each spot is an explicit check, so the C++ never reaches undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tvx {

class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fault(const std::string& text);

uint64_t checked_rem(uint64_t a, uint64_t b);
uint64_t checked_div(uint64_t a, uint64_t b);
uint64_t checked_add(uint64_t a, uint64_t b);
uint64_t checked_sub(uint64_t a, uint64_t b);
uint64_t checked_mul(uint64_t a, uint64_t b);

[[noreturn]] void index_fault(std::size_t index, std::size_t len);

// Index into a sequence of `len` elements; faults when out of range.
inline std::size_t checked_index(std::size_t index, std::size_t len) {
  if (index >= len) [[unlikely]] index_fault(index, len);
  return index;
}

}  // namespace tvx
