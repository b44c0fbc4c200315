#pragma once
// A verification's working memory. Every list a call builds on its own thread comes from one
// arena, over a buffer the thread keeps between calls: after the first call of a size the
// thread's calls of that size ask nothing of the global allocator. A call needing more than
// the buffer takes the rest from the global allocator (a failure there is std::bad_alloc, a
// panic to the entry), and the buffer grows to that need once, up to kRetainedBytes. Nothing in
// the arena is freed before the call ends, and no other thread may use it: work on the pool
// allocates for itself, or writes into room made for it beforehand.

#include <cstddef>
#include <memory_resource>
#include <optional>

namespace tvx {

class CallArena {
 public:
  // What a thread keeps between calls at most: room for the proofs of a few megabytes, whose
  // fresh blocks would cost more in page faults than their allocations. Larger calls take the
  // rest from the global allocator every time.
  static constexpr std::size_t kRetainedBytes = std::size_t(8) << 20;

  // Takes the thread's buffer; a call nested inside another on the same thread (a pool
  // thread that takes a second verification while it waits) starts from nothing.
  CallArena();
  ~CallArena();
  CallArena(const CallArena&) = delete;
  CallArena& operator=(const CallArena&) = delete;

  std::pmr::memory_resource* memory() { return &*arena_; }

 private:
  // The global allocator, counting what the arena takes from it.
  class Upstream : public std::pmr::memory_resource {
   public:
    std::size_t taken = 0;

   private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
  };

  Upstream upstream_;
  bool holds_thread_buffer_ = false;
  std::optional<std::pmr::monotonic_buffer_resource> arena_;
};

}  // namespace tvx
