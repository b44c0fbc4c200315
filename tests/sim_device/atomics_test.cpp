// Atomics on the CPU device, whose blocks run on several host threads at once.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "device_test.h"
#include "kernels/sync_kernels.h"

namespace tvx::device_tests {
namespace {

class AtomicsTest : public DeviceTest {};

// The 64 blocks of 128 threads draw 8192 slots. After sorting they must read 0 to 8191: a lost
// update would hand out some slot twice and leave the counter short.
TEST_F(AtomicsTest, AddFromManyBlocksHandsOutEverySlotOnce) {
  constexpr unsigned blocks = 64, threads = blocks * 128;
  std::uint32_t counter = 0;
  std::vector<std::uint32_t> slots(threads);
  ASSERT_EQ(finish(launch_atomic_slots(blocks, &counter, slots.data(), nullptr)), 0);
  EXPECT_EQ(counter, threads);
  std::sort(slots.begin(), slots.end());
  std::vector<std::uint32_t> each(threads);
  std::iota(each.begin(), each.end(), 0u);
  EXPECT_EQ(slots, each);
}

TEST_F(AtomicsTest, XorIntoSharedMemoryCombinesEveryThreadOfItsBlock) {
  constexpr unsigned blocks = 16;
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(5);
  std::vector<std::uint32_t> values(blocks * 256), out(blocks * 4);
  for (auto& v : values) v = static_cast<std::uint32_t>(random());
  ASSERT_EQ(finish(launch_shared_xor(blocks, values.data(), out.data(), nullptr)), 0);
  for (unsigned b = 0; b < blocks; ++b) {
    for (unsigned word = 0; word < 4; ++word) {
      std::uint32_t expected = 0;
      // Thread t feeds word t % 4, so word 2 combines the 64 values of threads 2, 6, up to 254 of
      // its own block.
      for (unsigned t = word; t < 256; t += 4) expected ^= values[b * 256 + t];
      EXPECT_EQ(out[4 * b + word], expected) << "block " << b << " word " << word;
    }
  }
}

}  // namespace
}  // namespace tvx::device_tests
