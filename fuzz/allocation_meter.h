#pragma once
// Measures the heap a piece of code takes, through the sanitizer allocator's hooks: the peak of
// live bytes that the metering thread allocated after the meter started, and the largest single
// request.

#include <cstddef>

namespace tvx::fuzz {

class AllocationMeter {
 public:
  AllocationMeter();
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  std::size_t peak_bytes() const;
  std::size_t largest_request() const;
};

}  // namespace tvx::fuzz
