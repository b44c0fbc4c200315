#pragma once
// Tiles per second over the last seconds of a run, from samples of a growing count.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace tvx::tool {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateMeter(Clock::time_point start) : start_(start) { samples_.push_back({start, 0}); }

  // The count at `now`; samples older than the longest window are dropped.
  void sample(Clock::time_point now, uint64_t count);
  // The rate over the last `window` (since the start when the run is younger), and since the
  // start.
  double over(std::chrono::seconds window) const;
  double since_start() const;

 private:
  static double per_second(uint64_t count, Clock::duration d);

  Clock::time_point start_;
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

}  // namespace tvx::tool
