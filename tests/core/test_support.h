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

// Counts the calling thread's accesses to the 4 bytes at `word` from construction on, with a
// hardware watchpoint: how often an algorithm reads one value of its input, a measure of its
// work that does not depend on the machine's speed.
class AccessCounter {
 public:
  explicit AccessCounter(const uint32_t* word);
  ~AccessCounter();
  AccessCounter(const AccessCounter&) = delete;
  AccessCounter& operator=(const AccessCounter&) = delete;

  // False where the kernel grants no watchpoint (then count() is 0).
  bool available() const { return fd_ >= 0; }
  uint64_t count() const;

 private:
  int fd_ = -1;
};

// Reads of one input value that a linear pass over the input stays within.
inline constexpr uint64_t kFewReads = 32;

bool have_b3sum();

// The hex digest that the b3sum tool gives for the bytes, keyed when `key` is set.
std::string b3sum(const std::vector<uint8_t>& data, const b3::Bytes32* key);

}  // namespace tvx::test
