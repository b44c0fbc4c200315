// tvx mine's rates: over the last 10 s and 60 s, and since the start, from samples of a count.
#include <gtest/gtest.h>

#include <chrono>

#include "rate_meter.h"

namespace tvx::tool {
namespace {

using std::chrono::seconds;

TEST(RateMeter, WindowsReadTheirOwnStretchOfTheRun) {
  const RateMeter::Clock::time_point start{};
  RateMeter meter(start);
  // 100 tiles/s for 60 s, then 10 tiles/s for 20 s.
  for (int s = 1; s <= 60; ++s) meter.sample(start + seconds(s), 100 * s);
  for (int s = 61; s <= 80; ++s) meter.sample(start + seconds(s), 6000 + 10 * (s - 60));
  EXPECT_DOUBLE_EQ(meter.over(seconds(10)), 10);
  EXPECT_DOUBLE_EQ(meter.over(seconds(60)), (6200.0 - 2000) / 60);
  EXPECT_DOUBLE_EQ(meter.since_start(), 6200.0 / 80);
}

TEST(RateMeter, AYoungRunReadsSinceItsStart) {
  const RateMeter::Clock::time_point start{};
  RateMeter meter(start);
  meter.sample(start + seconds(2), 300);
  EXPECT_DOUBLE_EQ(meter.over(seconds(10)), 150);
  EXPECT_DOUBLE_EQ(meter.over(seconds(60)), 150);
  EXPECT_DOUBLE_EQ(meter.since_start(), 150);
}

}  // namespace
}  // namespace tvx::tool
