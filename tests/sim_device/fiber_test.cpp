// Fiber stacks under AddressSanitizer: a stack given back to the system must carry none of the
// sanitizer's marks, or the next mapping at its addresses (an allocator's block) looks poisoned.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "sim/executor/asan.h"
#include "sim/executor/fiber.h"

namespace tvx::device_tests {
namespace {

#if defined(TVX_SIM_ASAN)

using tvx::sim::Fiber;

// Frames with locals whose address escapes get redzones; the fiber suspends at the bottom of
// a few of them, as a kernel's thread does at a barrier, then returns through them.
[[gnu::noinline]] void nested_frames(Fiber* self, int depth) {
  volatile char buffer[128];
  buffer[0] = static_cast<char>(depth);
  if (depth > 0) {
    nested_frames(self, depth - 1);
  } else {
    self->suspend();
  }
  (void)buffer[0];
}

Fiber* running = nullptr;

void entry(void*) { nested_frames(running, 5); }

TEST(FiberStacks, AFreedStackLeavesNoPoisonBehind) {
  std::uintptr_t begin = 0;
  std::size_t bytes = 0;
  {
    Fiber fiber(entry, nullptr);
    running = &fiber;
    fiber.resume();
    fiber.resume();
    ASSERT_TRUE(fiber.finished());
    begin = fiber.stack_begin();
    bytes = fiber.stack_bytes();
  }
  // The stack's addresses, mapped again.
  void* again = mmap(reinterpret_cast<void*>(begin), bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (again == MAP_FAILED) GTEST_SKIP() << "the freed range was taken meanwhile";
  EXPECT_EQ(__asan_region_is_poisoned(again, bytes), nullptr);
  munmap(again, bytes);
}

#else

TEST(FiberStacks, AFreedStackLeavesNoPoisonBehind) {
  GTEST_SKIP() << "only sanitized builds keep marks of stack frames";
}

#endif

}  // namespace
}  // namespace tvx::device_tests
