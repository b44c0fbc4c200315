// The value range of strip bytes: [-64, 64] as int8, A strips before B^T strips.
#include "verify/strips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tvx::Strip;

struct RangeCase {
  const char* name;
  std::vector<std::vector<uint8_t>> a;
  std::vector<std::vector<uint8_t>> bt;
  std::string message;  // empty: in range
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class StripRange : public testing::TestWithParam<RangeCase> {};

std::vector<Strip> owned(const std::vector<std::vector<uint8_t>>& rows) {
  return {rows.begin(), rows.end()};
}

// The same bytes borrowed: every strip a view of the case's rows.
std::vector<Strip> viewed(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<Strip> out;
  for (const auto& row : rows) out.push_back(Strip::view_of(row));
  return out;
}

TEST_P(StripRange, ReportsTheFirstValueOutOfRange) {
  const tvx::Status status = tvx::check_strip_values(owned(GetParam().a), owned(GetParam().bt));
  if (GetParam().message.empty()) {
    EXPECT_TRUE(status) << status.error().message();
  } else {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), GetParam().message);
  }
}

TEST_P(StripRange, ViewsAnswerAsCopies) {
  const tvx::Status copies = tvx::check_strip_values(owned(GetParam().a), owned(GetParam().bt));
  const tvx::Status views = tvx::check_strip_values(viewed(GetParam().a), viewed(GetParam().bt));
  ASSERT_EQ(bool(views), bool(copies));
  if (!copies) {
    EXPECT_EQ(views.error().message(), copies.error().message());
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

// Long strips go through the vector scan: a value just outside the range is found wherever it
// lies among in-range neighbours (every lane, both halves of a step, the tail).
TEST(StripRangeScan, FindsAnOutlierAtEveryPosition) {
  constexpr std::size_t kLen = 200;
  for (const uint8_t outlier : {uint8_t(0x41), uint8_t(0xBF), uint8_t(0x80), uint8_t(0x7F)}) {
    for (std::size_t at = 0; at < kLen; ++at) {
      std::vector<uint8_t> row(kLen);
      for (std::size_t i = 0; i < kLen; ++i) row[i] = i % 2 ? 0x40 : 0xC0;  // 64 and -64
      row[at] = outlier;
      const tvx::Status status = tvx::check_strip_values(owned({row}), {});
      ASSERT_FALSE(status) << "position " << at;
      EXPECT_EQ(status.error().message(),
                "Matrix value " + std::to_string(int(int8_t(outlier))) + " out of range [-64, 64]")
          << "position " << at;
    }
  }
  std::vector<uint8_t> clean(kLen, 0x40);
  EXPECT_TRUE(tvx::check_strip_values(owned({clean}), owned({clean})));
}

// The copy or scan that decoding makes of each leaf says whether every byte is in range; a
// wrong "yes" would skip the strips' own check. Lengths around the vector steps of every level,
// an outlier at each position of each, and the copy itself.
TEST(StripRangeScan, CopiesAndFindsAnOutlierAtEveryPosition) {
  for (const std::size_t len : {1u, 31u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 1024u}) {
    std::vector<uint8_t> src(len);
    for (std::size_t i = 0; i < len; ++i) src[i] = uint8_t(i % 129 + 0xC0);  // -64 .. 64
    std::vector<uint8_t> dst(len, 0x55);
    ASSERT_TRUE(tvx::copy_in_range(dst.data(), src.data(), len)) << "length " << len;
    ASSERT_EQ(dst, src) << "length " << len;
    ASSERT_TRUE(tvx::all_in_range(src.data(), len)) << "length " << len;
    for (const uint8_t outlier : {uint8_t(0x41), uint8_t(0xBF)}) {
      for (std::size_t at = 0; at < len; ++at) {
        std::vector<uint8_t> row = src;
        row[at] = outlier;
        std::fill(dst.begin(), dst.end(), 0x55);
        EXPECT_FALSE(tvx::copy_in_range(dst.data(), row.data(), len))
            << "length " << len << " position " << at;
        EXPECT_FALSE(tvx::all_in_range(row.data(), len))
            << "length " << len << " position " << at;
        EXPECT_EQ(dst, row) << "length " << len << " position " << at;
      }
    }
  }
}

}  // namespace
