// __dp4a on the CPU device: signed bytes, 32-bit accumulation that wraps.

#include <cstdint>

#include <gtest/gtest.h>

#include "pack/kernels/device/dp4a.h"

namespace tvx::device_tests {
namespace {

TEST(Dp4a, SignExtendsEachByteAndWraps) {
  struct Case {
    std::uint32_t a, b;
    std::int32_t c, sum;
  };
  // In the third row the bytes pair up from the lowest: -1 * 2, -128 * 127, 127 * 127 and -1 * 1,
  // which with c = -3 gives -133. The last two rows leave the int32 range, so their sums are
  // formed in unsigned arithmetic, where wrapping is defined, and then converted.
  const Case cases[] = {
      {0x04030201u, 0x08070605u, 10, 10 + 1 * 5 + 2 * 6 + 3 * 7 + 4 * 8},
      {0x80808080u, 0x80808080u, 0, 4 * 16384},           // -128 * -128, four times
      {0xff7f80ffu, 0x017f7f02u, -3, -3 - 2 - 128 * 127 + 127 * 127 - 1},
      {0x7f7f7f7fu, 0x7f7f7f7fu, INT32_MAX, static_cast<std::int32_t>(0x7fffffffu + 4u * 16129u)},
      {0x80808080u, 0x7f7f7f7fu, INT32_MIN, static_cast<std::int32_t>(0x80000000u - 4u * 16256u)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(__dp4a(static_cast<int>(c.a), static_cast<int>(c.b), c.c), c.sum)
        << std::hex << c.a << " . " << c.b;
  }
}

}  // namespace
}  // namespace tvx::device_tests
