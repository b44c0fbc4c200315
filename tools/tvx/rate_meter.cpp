#include "rate_meter.h"

#include <algorithm>

namespace tvx::tool {

namespace {

constexpr std::chrono::seconds kLongestWindow(60);

}  // namespace

void RateMeter::sample(Clock::time_point now, uint64_t count) {
  samples_.push_back({now, count});
  // Keep the newest sample at least the longest window old, so that window stays covered.
  while (samples_.size() > 2 && now - samples_[1].first >= kLongestWindow) samples_.pop_front();
}

double RateMeter::per_second(uint64_t count, Clock::duration d) {
  return count / std::max(std::chrono::duration<double>(d).count(), 1e-9);
}

double RateMeter::over(std::chrono::seconds window) const {
  const auto& [now, count] = samples_.back();
  // The newest sample at least `window` old, or the oldest kept.
  auto from = samples_.begin();
  for (auto i = samples_.begin(); i != samples_.end() && now - i->first >= window; ++i) from = i;
  return per_second(count - from->second, now - from->first);
}

double RateMeter::since_start() const {
  const auto& [now, count] = samples_.back();
  return per_second(count, now - start_);
}

}  // namespace tvx::tool
