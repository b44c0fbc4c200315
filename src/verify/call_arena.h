#pragma once
// A verification's working memory. The lists a call builds on its own thread come from one
// arena, over a buffer the thread keeps between calls: after the first call of a size the
// thread's calls of that size ask nothing of the global allocator. A call needing more than
// the buffer takes the rest from the global allocator (a failure there is std::bad_alloc, a
// panic to the entry), and the buffer grows to that need once, up to kRetainedBytes. Blocks
// above kLargeBlock, which only large proofs ask for, come from the global allocator one by one
// and go back as soon as they are freed, so that a call holds no more at once than its live
// lists. Nothing else is freed before the call ends, and no other thread may use the memory:
// work on the pool allocates for itself, or writes into room made for it beforehand.

#include <cstddef>
#include <memory_resource>
#include <optional>

namespace tvx {

class CallArena {
 public:
  // What a thread keeps between calls at most: room for the small blocks of proofs of a few
  // megabytes.
  static constexpr std::size_t kRetainedBytes = std::size_t(4) << 20;
  static constexpr std::size_t kLargeBlock = std::size_t(256) << 10;

  // Takes the thread's buffer; a call nested inside another on the same thread (a pool
  // thread that takes a second verification while it waits) starts from nothing.
  CallArena();
  ~CallArena();
  CallArena(const CallArena&) = delete;
  CallArena& operator=(const CallArena&) = delete;

  std::pmr::memory_resource* memory() { return &memory_; }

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

  // Small blocks from the arena, large ones from the global allocator.
  class Memory : public std::pmr::memory_resource {
   public:
    Memory() = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory() override { release(); }
    // Frees the large blocks still held.
    void release();

    std::optional<std::pmr::monotonic_buffer_resource> arena;

   private:
    struct Large;  // a large block's header, in a list of those held

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    Large* held_ = nullptr;
  };

  Upstream upstream_;
  Memory memory_;
  bool holds_thread_buffer_ = false;
};

}  // namespace tvx
