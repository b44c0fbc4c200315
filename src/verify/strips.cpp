#include "verify/strips.h"

#include <cstring>

namespace tvx {

namespace {

// A byte b is in range when b + 64 (mod 256) is at most 128; 64 bytes a step.
template <class Bytes32>
inline bool scan_in_range(const uint8_t* bytes, std::size_t n) {
  Bytes32 outside0{}, outside1{};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Bytes32 v0, v1;
    std::memcpy(&v0, bytes + i, 32);
    std::memcpy(&v1, bytes + i + 32, 32);
    outside0 |= (Bytes32)(uint8_t(64) + v0 > uint8_t(128));
    outside1 |= (Bytes32)(uint8_t(64) + v1 > uint8_t(128));
  }
  outside0 |= outside1;
  uint8_t tail = 0;
  for (; i < n; ++i) tail |= uint8_t(bytes[i] + 64) > 128;
  for (int j = 0; j < 32; ++j) tail |= outside0[j];
  return tail == 0;
}

using Bytes32 = uint8_t __attribute__((vector_size(32)));

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool all_in_range_avx2(const uint8_t* bytes, std::size_t n) {
  return scan_in_range<Bytes32>(bytes, n);
}
#endif

bool all_in_range(const uint8_t* bytes, std::size_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return all_in_range_avx2(bytes, n);
#endif
  return scan_in_range<Bytes32>(bytes, n);
}

Status check_values(std::span<const Strip> strips) {
  for (const Strip& strip : strips) {
    if (all_in_range(strip.data(), strip.size())) continue;
    for (uint8_t byte : strip) {
      const int value = int8_t(byte);
      if (value < -64 || value > 64) {
        return Error(fmt::format("Matrix value {} out of range [-64, 64]", value));
      }
    }
  }
  return {};
}

}  // namespace

Status check_strip_values(std::span<const Strip> a_strips, std::span<const Strip> bt_strips) {
  TVX_TRY(check_values(a_strips));
  return check_values(bt_strips);
}

}  // namespace tvx
