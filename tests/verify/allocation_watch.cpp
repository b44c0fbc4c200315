#include "allocation_watch.h"

#include <atomic>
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

bool watched() {
  return watching_here || (watch.all_threads.load(std::memory_order_relaxed) && in_pool);
}

void record(std::size_t n) {
  std::size_t seen = watch.largest.load(std::memory_order_relaxed);
  while (n > seen && !watch.largest.compare_exchange_weak(seen, n)) {
  }
  watch.bytes += n;
  if (!watching_here) ++watch.elsewhere;
}

// Only throwing allocations are counted and failed: a nothrow request (a sort's scratch
// buffer, say) has a fallback, so its failure is not an error of the caller.
void* allocate(std::size_t n) {
  if (watched()) {
    record(n);
    const std::size_t number = ++watch.count;
    if (number == watch.fail_at.load(std::memory_order_relaxed)) {
      watch.failed = true;
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t n) noexcept {
  if (watched()) {
    std::size_t seen = watch.largest.load(std::memory_order_relaxed);
    while (n > seen && !watch.largest.compare_exchange_weak(seen, n)) {
    }
  }
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tvx::test {

AllocationWatch::AllocationWatch(std::size_t fail_at, Threads threads) {
  // Never destroyed: it must outlive every pool thread, and the pool outlives main.
  [[maybe_unused]] static const PoolThreads* const pool_threads = new PoolThreads;
  watch.largest = 0;
  watch.count = 0;
  watch.bytes = 0;
  watch.elsewhere = 0;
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
bool AllocationWatch::failed() const { return watch.failed; }

}  // namespace tvx::test
