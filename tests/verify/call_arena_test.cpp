// The call arena: a thread's later calls of a size take nothing from the global allocator, a
// call nested in another on the same thread keeps apart from it, and a call whose arena cannot
// grow fails with std::bad_alloc.
#include "verify/call_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "allocation_watch.h"

namespace {

using tvx::CallArena;

// What a call takes from its arena: blocks of growing sizes, like a verification's lists,
// each filled with `value`. The first block is returned.
uint8_t* take(std::pmr::memory_resource* memory, std::size_t bytes, uint8_t value) {
  uint8_t* first = nullptr;
  for (std::size_t block = 256; bytes != 0; block = std::min<std::size_t>(2 * block, 1 << 16)) {
    const std::size_t n = std::min(block, bytes);
    auto* p = static_cast<uint8_t*>(memory->allocate(n, 8));
    std::memset(p, value, n);
    if (!first) first = p;
    bytes -= n;
  }
  return first;
}

// Global allocations of one call taking `bytes`, on this thread.
std::size_t allocations_of_a_call(std::size_t bytes) {
  tvx::test::AllocationWatch watch;
  CallArena arena;
  take(arena.memory(), bytes, 1);
  return watch.count();
}

TEST(CallArena, ASecondCallOfASizeAllocatesNothingUpToWhatAThreadKeeps) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool second_allocates;
  };
  const Case cases[] = {
      {"a small call", 20 << 10, false},
      {"a call of the medium proofs' size", 300 << 10, false},
      {"all a thread keeps", CallArena::kRetainedBytes - (64 << 10), false},
      {"more than a thread keeps", 2 * CallArena::kRetainedBytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A thread of its own starts with no buffer.
    std::size_t first = 0, second = 0, third = 0;
    std::thread([&] {
      first = allocations_of_a_call(c.bytes);
      second = allocations_of_a_call(c.bytes);
      third = allocations_of_a_call(c.bytes);
    }).join();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second > 0, c.second_allocates) << second;
    EXPECT_EQ(third > 0, c.second_allocates) << third;
  }
}

TEST(CallArena, ACallNestedOnTheSameThreadKeepsApartFromTheOneItInterrupts) {
  constexpr std::size_t kBytes = 32 << 10;
  std::thread([] {
    { CallArena warm; take(warm.memory(), 4 * kBytes, 0); }
    CallArena outer;
    const uint8_t* mine = take(outer.memory(), kBytes, 0xAA);
    {
      CallArena inner;
      const uint8_t* nested = take(inner.memory(), 2 * kBytes, 0x55);
      EXPECT_TRUE(nested + 2 * kBytes <= mine || mine + kBytes <= nested);
    }
    EXPECT_TRUE(std::all_of(mine, mine + 256, [](uint8_t b) { return b == 0xAA; }));
    // The outer call goes on from its own buffer.
    const uint8_t* more = take(outer.memory(), kBytes, 0x11);
    EXPECT_EQ(more[0], 0x11);
    EXPECT_TRUE(std::all_of(mine, mine + 256, [](uint8_t b) { return b == 0xAA; }));
  }).join();
}

// A large block goes back to the global allocator when freed, not at the end of the call: a
// call holds no more at once than its live blocks. One still held is freed with the call.
TEST(CallArena, LargeBlocksGoBackAsSoonAsTheyAreFreed) {
  constexpr std::size_t kLarge = CallArena::kLargeBlock + 1;
  std::thread([] {
    tvx::test::AllocationWatch watch;
    {
      CallArena arena;
      for (int i = 0; i < 4; ++i) {
        void* p = arena.memory()->allocate(kLarge, 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        std::memset(p, i, kLarge);
        arena.memory()->deallocate(p, kLarge, 64);
      }
      std::memset(arena.memory()->allocate(kLarge, 8), 1, kLarge);
    }
    EXPECT_GE(watch.count(), 5u);
    EXPECT_LT(watch.peak(), 2 * kLarge);
  }).join();
}

TEST(CallArena, AnArenaThatCannotGrowThrowsBadAllocAndTheThreadGoesOn) {
  std::thread([] {
    {
      tvx::test::AllocationWatch failing(1);
      CallArena arena;
      EXPECT_THROW(take(arena.memory(), 64 << 10, 1), std::bad_alloc);
    }
    // The failed call kept nothing; the next one grows the buffer and is served from it.
    EXPECT_GT(allocations_of_a_call(64 << 10), 0u);
    EXPECT_EQ(allocations_of_a_call(64 << 10), 0u);
  }).join();
}

}  // namespace
