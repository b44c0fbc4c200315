/*
 * Deals a range of work indices out as batches, with one mutex guarding all changing state. next()
 * asks take(), which serves returned batches before it advances next_, and otherwise sleeps until
 * a batch comes back, a taker leaves or a stop is seen. A taker must give back its unfinished
 * batches before it leaves.
 */
#include "host/work_plan.h"

#include <algorithm>
#include <chrono>

namespace tvx::host {

BlockHeaderParams header_variant(const BlockHeaderParams& base, uint64_t number) {
  BlockHeaderParams h = base;
  // Number 258 (0x0102) XORs byte 0 with 2 and byte 1 with 1.
  for (int i = 0; i < 8; ++i) h.merkle_root[i] ^= uint8_t(number >> (8 * i));
  return h;
}

WorkPlan::WorkPlan(uint64_t first, uint64_t end, uint64_t tiles_per_header, uint32_t batch,
                   uint32_t takers)
    : takers_(takers), next_(first), end_(end), tiles_per_header_(tiles_per_header),
      batch_(batch) {}

std::optional<Batch> WorkPlan::next(Wait wait, const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  for (;;) {
    if (std::optional<Batch> b = take()) {
      --waiting_;
      return b;
    }
    // Once every taker waits at the same time, no batch can come back.
    if (waiting_ >= takers_) finished_ = true;
    // finished_ stays set because the first taker out lowers waiting_, and those woken after it
    // would no longer see the counts match.
    if (wait == Wait::kNo || stop.load() || finished_) {
      --waiting_;
      changed_.notify_all();
      return std::nullopt;
    }
    // The stop flag is not a notifying change: look again now and then.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::optional<Batch> WorkPlan::take() {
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
    // A batch never crosses a header: with 1000 tiles, batch 256 and next_ 768, stop drops from
    // 1024 to 1000, giving 232 tiles; the next batch starts at tile 0 of header 1.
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
  changed_.notify_all();
}

void WorkPlan::leave() {
  const std::lock_guard lock(mutex_);
  --takers_;
  changed_.notify_all();
}

}  // namespace tvx::host
