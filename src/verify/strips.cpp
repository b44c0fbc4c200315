#include "verify/strips.h"

namespace tvx {

namespace {

Status check_values(std::span<const Strip> strips) {
  for (const Strip& strip : strips) {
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
