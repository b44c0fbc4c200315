#pragma once
// Watches the global allocator on the current thread: the largest single request, and an
// optional failure of the n-th throwing request (std::bad_alloc).

#include <cstddef>

namespace tvx::test {

class AllocationWatch {
 public:
  // fail_at = n > 0 makes the n-th allocation during the watch throw std::bad_alloc.
  explicit AllocationWatch(std::size_t fail_at = 0);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t largest() const;
  std::size_t count() const;
};

}  // namespace tvx::test
