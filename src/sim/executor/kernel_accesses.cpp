#include "sim/executor/kernel_accesses.h"

#include <algorithm>
#include <cstdint>

#include "sim/runtime/memory.h"

namespace tvx::sim {
void KernelAccesses::add(const void* address, std::size_t bytes, bool write) {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  const DeviceSpan span = device_span(address);
  if (span.log == nullptr) return;
  const std::size_t begin = p - span.begin;
  const std::size_t end = std::min<std::uintptr_t>(p + bytes, span.end) - span.begin;
  // Kernels interleave a few buffers (a row of A, one of B^T, the factors, the output), so an
  // access usually extends one of the last few ranges.
  const std::size_t recent = std::min<std::size_t>(ranges_.size(), 8);
  for (std::size_t i = ranges_.size(); i-- > ranges_.size() - recent;) {
    AccessedRange& range = ranges_[i];
    if (range.log.get() == span.log->get() && range.write == write && begin <= range.end &&
        end >= range.begin) {
      range.begin = std::min(range.begin, begin);
      range.end = std::max(range.end, end);
      return;
    }
  }
  ranges_.push_back({*span.log, begin, end, span.end - span.begin, write});
  if (ranges_.size() >= compact_at_) compact();
  // An access past the allocation's end reaches whatever lies beyond.
  if (p + bytes > span.end) {
    add(reinterpret_cast<const void*>(span.end), p + bytes - span.end, write);
  }
}

// Scattered accesses may leave many ranges after a merge; the next merge waits until the list
// has doubled, so merging costs little per access however they fall.
void KernelAccesses::compact() {
  merge_ranges(ranges_);
  compact_at_ = std::max(first_compact, 2 * ranges_.size());
}

void KernelAccesses::move_to(std::vector<AccessedRange>& into) {
  merge_ranges(ranges_);
  into.insert(into.end(), std::make_move_iterator(ranges_.begin()),
              std::make_move_iterator(ranges_.end()));
  clear();
}

void merge_ranges(std::vector<AccessedRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const AccessedRange& a, const AccessedRange& b) {
    if (a.log != b.log) return a.log.owner_before(b.log);
    if (a.write != b.write) return a.write > b.write;
    return a.begin < b.begin;
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (out > 0) {
      AccessedRange& last = ranges[out - 1];
      if (last.log == ranges[i].log && last.write == ranges[i].write &&
          ranges[i].begin <= last.end) {
        last.end = std::max(last.end, ranges[i].end);
        continue;
      }
    }
    if (out != i) ranges[out] = std::move(ranges[i]);
    ++out;
  }
  ranges.resize(out);
}

}  // namespace tvx::sim
