// The value range of strip bytes: [-64, 64] as int8, A strips before B^T strips.
#include "verify/strips.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using tvx::Strip;

struct RangeCase {
  const char* name;
  std::vector<Strip> a;
  std::vector<Strip> bt;
  std::string message;  // empty: in range
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class StripRange : public testing::TestWithParam<RangeCase> {};

TEST_P(StripRange, ReportsTheFirstValueOutOfRange) {
  const tvx::Status status = tvx::check_strip_values(GetParam().a, GetParam().bt);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(status) << status.error().message();
  } else {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, StripRange,
    testing::Values(
        RangeCase{"Bounds", {{0xC0, 0x40, 0x00}}, {{0x40, 0xC0}}, ""},
        RangeCase{"NoStrips", {}, {}, ""},
        RangeCase{"EmptyStrips", {{}, {}}, {{}}, ""},
        RangeCase{"Plus65", {{0x00, 0x41}}, {}, "Matrix value 65 out of range [-64, 64]"},
        RangeCase{"Minus65", {{0xBF}}, {}, "Matrix value -65 out of range [-64, 64]"},
        RangeCase{"Extremes", {}, {{0x7F}}, "Matrix value 127 out of range [-64, 64]"},
        RangeCase{"MostNegative", {}, {{0x10, 0x80}}, "Matrix value -128 out of range [-64, 64]"},
        RangeCase{"FirstByteOfAStrip", {{0x01, 0x50, 0xB0}}, {}, "Matrix value 80 out of range [-64, 64]"},
        RangeCase{"LaterAStripBeforeBStrip",
                  {{0x00}, {0x00, 0x41}},
                  {{0xBF}},
                  "Matrix value 65 out of range [-64, 64]"},
        RangeCase{"BStripsAfterCleanAStrips", {{0xC0}}, {{0x00}, {0x00, 0xBF}},
                  "Matrix value -65 out of range [-64, 64]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
