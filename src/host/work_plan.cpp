#include "host/work_plan.h"

#include <algorithm>

namespace tvx::host {

BlockHeaderParams header_variant(const BlockHeaderParams& base, uint64_t number) {
  BlockHeaderParams h = base;
  for (int i = 0; i < 8; ++i) h.merkle_root[i] ^= uint8_t(number >> (8 * i));
  return h;
}

WorkPlan::WorkPlan(uint64_t first, uint64_t end, uint64_t tiles_per_header, uint32_t batch)
    : next_(first), end_(end), tiles_per_header_(tiles_per_header), batch_(batch) {}

std::optional<Batch> WorkPlan::next() {
  const std::lock_guard lock(mutex_);
  if (!returned_.empty()) {
    const Batch b = returned_.front();
    returned_.pop_front();
    return b;
  }
  if (next_ >= end_) return std::nullopt;
  uint64_t stop = std::min(end_, next_ + batch_);
  Batch b;
  if (tiles_per_header_ == 0) {
    b = {.header = 0, .first = uint32_t(next_), .count = uint32_t(stop - next_)};
  } else {
    b.header = next_ / tiles_per_header_;
    stop = std::min(stop, (b.header + 1) * tiles_per_header_);
    b.first = uint32_t(next_ % tiles_per_header_);
    b.count = uint32_t(stop - next_);
  }
  next_ = stop;
  return b;
}

void WorkPlan::give_back(const std::vector<Batch>& batches) {
  const std::lock_guard lock(mutex_);
  returned_.insert(returned_.end(), batches.begin(), batches.end());
}

}  // namespace tvx::host
