#pragma once
// The device memory a kernel's blocks touch, gathered for the stream-order check as byte ranges
// of device allocations: neighbouring accesses of one kind merge as they come, and the list is
// merged in place whenever it grows long, so a kernel costs ranges, not accesses.

#include <cstddef>
#include <vector>

#include "sim/runtime/stream_order.h"

namespace tvx::sim {

class KernelAccesses {
 public:
  void add(const void* address, std::size_t bytes, bool write);
  // Moves the gathered ranges to the end of `into`, merged, and starts over.
  void move_to(std::vector<AccessedRange>& into);
  void clear() {
    ranges_.clear();
    compact_at_ = first_compact;
  }

 private:
  static constexpr std::size_t first_compact = 4096;

  void compact();

  std::vector<AccessedRange> ranges_;
  std::size_t compact_at_ = first_compact;
};

// Sorts ranges by allocation, kind and offset and merges those that overlap or touch.
void merge_ranges(std::vector<AccessedRange>& ranges);

}  // namespace tvx::sim
