#pragma once
// __dp4a(a, b, c): c plus the dot product of the four signed bytes of a and of b, in 32-bit
// arithmetic that wraps. Under nvcc it is CUDA's own; the CPU device computes the same. Only
// the signed form exists here: an unsigned call fails to compile rather than change meaning.

#if defined(TVX_SIM)
#include <cstdint>

inline int __dp4a(int a, int b, int c) {
  std::uint32_t sum = static_cast<std::uint32_t>(c);
  for (int i = 0; i < 32; i += 8) {
    const int x = static_cast<std::int8_t>(static_cast<std::uint32_t>(a) >> i);
    const int y = static_cast<std::int8_t>(static_cast<std::uint32_t>(b) >> i);
    sum += static_cast<std::uint32_t>(x * y);
  }
  return static_cast<int>(sum);
}

unsigned __dp4a(unsigned, unsigned, unsigned) = delete;
#endif
