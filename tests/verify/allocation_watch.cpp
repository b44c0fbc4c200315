#include "allocation_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <tbb/task_scheduler_observer.h>

namespace {

// The watch's figures, shared by the threads it watches.
struct WatchState {
  std::atomic<bool> all_threads{false};
  std::atomic<std::size_t> largest{0};
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> elsewhere{0};
  std::atomic<std::size_t> live{0};
  std::atomic<std::size_t> peak{0};
  std::atomic<uint32_t> generation{0};  // of the current watch; 0 before the first
  std::atomic<std::size_t> fail_at{0};
  std::atomic<bool> failed{false};
};

WatchState watch;
thread_local bool watching_here = false;  // this thread made the watch

// Pool threads count while they take part in the pool's work: a worker's own start-up and
// shutdown run outside any task, where a failure could only end the process.
thread_local bool in_pool = false;

class PoolThreads : public tbb::task_scheduler_observer {
 public:
  PoolThreads() { observe(true); }
  void on_scheduler_entry(bool worker) override { in_pool = worker; }
  void on_scheduler_exit(bool) override { in_pool = false; }
};

// The observer is never destroyed: it must outlive every pool thread, and the pool outlives
// main. It lives in static storage, where the leak checker finds what it holds. It is made
// before main, on the main thread: an observer follows the pool of the thread that makes it,
// and a watch may first be made on a thread of a test's own.
alignas(PoolThreads) unsigned char pool_threads_storage[sizeof(PoolThreads)];
[[maybe_unused]] const bool observing = (new (pool_threads_storage) PoolThreads, true);

bool watched() {
  return watching_here || (watch.all_threads.load(std::memory_order_relaxed) && in_pool);
}

void raise_to(std::atomic<std::size_t>& figure, std::size_t n) {
  std::size_t seen = figure.load(std::memory_order_relaxed);
  while (n > seen && !figure.compare_exchange_weak(seen, n)) {
  }
}

void record(std::size_t n) {
  raise_to(watch.largest, n);
  watch.bytes += n;
  if (!watching_here) ++watch.elsewhere;
}

// Every block carries its size and the watch it was counted by, just before the bytes handed
// out, so that freeing it, on any thread, takes it off that watch's live bytes.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
  std::size_t size;
  uint32_t generation;  // 0: made outside any watch
};

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Where the bytes handed out begin in their block: after the header, at their alignment (a
// power of two, at least the plain one).
std::size_t bytes_offset(std::size_t align) { return std::max(align, sizeof(Header)); }

void* block_of(std::size_t n, std::size_t align) {
  const std::size_t offset = bytes_offset(align);
  if (n > SIZE_MAX - offset - align) return nullptr;
  if (align == kPlain) return std::malloc(offset + n);
  return std::aligned_alloc(align, (offset + n + align - 1) / align * align);
}

void* with_header(void* block, std::size_t align, std::size_t n, bool counted) {
  if (block == nullptr) return nullptr;
  Header* header = reinterpret_cast<Header*>(static_cast<char*>(block) + bytes_offset(align)) - 1;
  header->size = n;
  header->generation = counted ? watch.generation.load() : 0;
  if (counted) raise_to(watch.peak, watch.live += n);
  return header + 1;
}

void release(void* p, std::size_t align) noexcept {
  if (p == nullptr) return;
  Header* header = static_cast<Header*>(p) - 1;
  if (header->generation != 0 && header->generation == watch.generation.load()) {
    watch.live -= header->size;
  }
  std::free(static_cast<char*>(p) - bytes_offset(align));
}

// Only throwing allocations are counted and failed: a nothrow request (a sort's scratch
// buffer, say) has a fallback, so its failure is not an error of the caller.
void* allocate(std::size_t n, std::size_t align = kPlain) {
  const bool counted = watched();
  if (counted) {
    record(n);
    const std::size_t number = ++watch.count;
    if (number == watch.fail_at.load(std::memory_order_relaxed)) {
      watch.failed = true;
      throw std::bad_alloc();
    }
  }
  if (void* p = with_header(block_of(n, align), align, n, counted)) return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t n, std::size_t align = kPlain) noexcept {
  const bool counted = watched();
  if (counted) raise_to(watch.largest, n);
  return with_header(block_of(n, align), align, n, counted);
}

std::size_t of(std::align_val_t align) { return std::max(std::size_t(align), kPlain); }

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { release(p, kPlain); }
void operator delete[](void* p) noexcept { release(p, kPlain); }
void operator delete(void* p, std::size_t) noexcept { release(p, kPlain); }
void operator delete[](void* p, std::size_t) noexcept { release(p, kPlain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, kPlain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, kPlain); }

// The aligned forms, which memory resources use, are watched alike.
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, of(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, of(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, of(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, of(a));
}
void operator delete(void* p, std::align_val_t a) noexcept { release(p, of(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, of(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, of(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, of(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  release(p, of(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  release(p, of(a));
}

namespace tvx::test {

AllocationWatch::AllocationWatch(std::size_t fail_at, Threads threads) {
  watch.largest = 0;
  watch.count = 0;
  watch.bytes = 0;
  watch.elsewhere = 0;
  watch.live = 0;
  watch.peak = 0;
  ++watch.generation;
  watch.failed = false;
  watch.fail_at = fail_at;
  watching_here = true;
  watch.all_threads = threads == Threads::all;
}

AllocationWatch::~AllocationWatch() {
  watch.all_threads = false;
  watching_here = false;
  watch.fail_at = 0;
}

std::size_t AllocationWatch::largest() const { return watch.largest; }
std::size_t AllocationWatch::count() const { return watch.count; }
std::size_t AllocationWatch::bytes() const { return watch.bytes; }
std::size_t AllocationWatch::elsewhere() const { return watch.elsewhere; }
std::size_t AllocationWatch::peak() const { return watch.peak; }
bool AllocationWatch::failed() const { return watch.failed; }

}  // namespace tvx::test
