#pragma once
// Watches the global allocator on the current thread, or on every thread: the largest single
// request, the number of requests and their bytes, the most bytes of its requests live at
// once, and an optional failure of the n-th
// throwing request (std::bad_alloc). One watch at a time.

#include <cstddef>

namespace tvx::test {

class AllocationWatch {
 public:
  enum class Threads { calling, all };

  // fail_at = n > 0 makes the n-th allocation during the watch throw std::bad_alloc.
  explicit AllocationWatch(std::size_t fail_at = 0, Threads threads = Threads::calling);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t largest() const;
  std::size_t count() const;
  std::size_t bytes() const;
  // The most bytes of the watched requests that were live at one time.
  std::size_t peak() const;
  // Requests made on other threads than the one that made the watch.
  std::size_t elsewhere() const;
  // Whether the failure was injected.
  bool failed() const;
};

}  // namespace tvx::test
