#include "allocation_watch.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

struct WatchState {
  bool active = false;
  std::size_t largest = 0;
  std::size_t count = 0;
  std::size_t fail_at = 0;
};

thread_local WatchState watch;

// Only throwing allocations are counted and failed: a nothrow request (a sort's scratch
// buffer, say) has a fallback, so its failure is not an error of the caller.
void* allocate(std::size_t n) {
  if (watch.active) {
    ++watch.count;
    watch.largest = std::max(watch.largest, n);
    if (watch.count == watch.fail_at) throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t n) noexcept {
  if (watch.active) watch.largest = std::max(watch.largest, n);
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

AllocationWatch::AllocationWatch(std::size_t fail_at) { watch = {true, 0, 0, fail_at}; }
AllocationWatch::~AllocationWatch() { watch = {}; }
std::size_t AllocationWatch::largest() const { return watch.largest; }
std::size_t AllocationWatch::count() const { return watch.count; }

}  // namespace tvx::test
