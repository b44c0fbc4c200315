// A call's working array: no allocation up to its inline length, one heap block beyond it
// (whose failure is the caller's std::bad_alloc), every element default-initialised.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "allocation_watch.h"
#include "core/scratch_array.h"

namespace {

// The non-zero default makes construction visible: an element left as raw or zeroed memory would
// not read back as 0x5a5a5a5a.
struct Item {
  uint32_t value = 0x5a5a5a5a;
};

constexpr std::size_t kInline = 8;

TEST(ScratchArray, HoldsItsLengthOnEitherSideOfTheInlineLength) {
  for (std::size_t n : {0, 1, 7, 8, 9, 100}) {
    std::size_t allocations;
    {
      tvx::test::AllocationWatch watch;
      tvx::ScratchArray<Item, kInline> a(n);
      // Read before the checks below, since the test framework's own allocations could otherwise
      // be counted too.
      allocations = watch.count();
      ASSERT_EQ(a.size(), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(a[i].value, 0x5a5a5a5au) << n << " at " << i;
      for (std::size_t i = 0; i < n; ++i) a[i].value = uint32_t(i);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(a.span()[i].value, i) << n << " at " << i;
      const auto object = reinterpret_cast<uintptr_t>(&a);
      const auto data = reinterpret_cast<uintptr_t>(a.data());
      if (n > 0) {
        // Inline elements lie within the object's own bytes, so length 8 must point inside it and
        // length 9 outside. Length 0 has no element to locate.
        EXPECT_EQ(data >= object && data < object + sizeof a, n <= kInline) << n;
      }
    }
    EXPECT_EQ(allocations, n <= kInline ? 0u : 1u) << n;
  }
}

TEST(ScratchArray, AFailedHeapBlockIsTheCallersBadAlloc) {
  tvx::test::AllocationWatch failing(1);
  // Length 8 takes no heap block, so the failure set up above is still pending when length 9 asks
  // for one.
  EXPECT_NO_THROW((tvx::ScratchArray<Item, kInline>(kInline)));
  EXPECT_THROW((tvx::ScratchArray<Item, kInline>(kInline + 1)), std::bad_alloc);
  EXPECT_TRUE(failing.failed());
}

}  // namespace
