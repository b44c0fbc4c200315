#include "verify/strips.h"

#include <cstring>

namespace tvx {

namespace {

// A byte b is in range when b + 64 (mod 256) is at most 128; sixteen bytes at a time.
bool all_in_range(const uint8_t* bytes, std::size_t n) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  Bytes16 outside{};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    std::memcpy(&v, bytes + i, 16);
    outside |= (Bytes16)(uint8_t(64) + v > uint8_t(128));
  }
  uint8_t tail = 0;
  for (; i < n; ++i) tail |= uint8_t(bytes[i] + 64) > 128;
  for (int j = 0; j < 16; ++j) tail |= outside[j];
  return tail == 0;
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
