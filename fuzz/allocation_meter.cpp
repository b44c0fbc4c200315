#include "allocation_meter.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>

namespace tvx::fuzz {

namespace {

struct Meter {
  bool active = false;
  int64_t live = 0;
  int64_t peak = 0;
  std::size_t largest = 0;
};

thread_local Meter meter;

void on_malloc(const volatile void*, std::size_t size) {
  if (!meter.active) return;
  meter.live += int64_t(size);
  meter.peak = std::max(meter.peak, meter.live);
  meter.largest = std::max(meter.largest, size);
}

// Frees of blocks allocated before the meter started lower the count below zero, which can only
// make the peak smaller than the code's own; the decoder frees nothing it did not allocate.
void on_free(const volatile void* p) {
  if (!meter.active || p == nullptr) return;
  meter.live -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

[[maybe_unused]] const bool installed = [] {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return true;
}();

}  // namespace

AllocationMeter::AllocationMeter() { meter = {true, 0, 0, 0}; }
AllocationMeter::~AllocationMeter() { meter = {}; }
std::size_t AllocationMeter::peak_bytes() const { return std::size_t(meter.peak); }
std::size_t AllocationMeter::largest_request() const { return meter.largest; }

}  // namespace tvx::fuzz
