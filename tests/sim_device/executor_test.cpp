// The executor of the CPU device: indices of multi-dimensional grids and blocks, faults raised
// in one block among many, and the executor used directly.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/sync_kernels.h"
#include "pack/kernels/device/block_sync.h"
#include "sim/executor/executor.h"
#include "sim/executor/thread_index.h"
#include "sim/runtime/device_fault.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

class ExecutorTest : public DeviceTest {};

TEST_F(ExecutorTest, EveryThreadOfAThreeDimensionalGridRunsOnceWithItsIndices) {
  std::vector<std::uint32_t> out(indices_threads, 0);
  ASSERT_EQ(finish(launch_indices(out.data(), nullptr)), 0);
  for (unsigned i = 0; i < indices_threads; ++i) {
    // Each block has 4 * 3 * 2 = 24 threads, so thread 50 is thread 2 of block 2 and writes 1 + (2
    // << 8 | 2) = 515. The added 1 keeps a valid entry apart from the initial zero.
    EXPECT_EQ(out[i], 1 + ((i / 24) << 8 | (i % 24))) << "thread " << i;
  }
}

TEST_F(ExecutorTest, VectorAccessesMustBeAligned) {
  // Which thread or block meets the fault first depends on the schedule; these are the
  // texts of the forward order.
  ASSERT_EQ(tvx_sim_set_schedule("forward"), 0);
  // Each block copies 64 * 16 = 1024 bytes. The 32 spare bytes leave room for an alignment offset
  // of up to 15 plus the 4 by which the odd block is shifted.
  constexpr unsigned blocks = 40;
  std::vector<std::uint8_t> in(blocks * 64 * 16 + 32), out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // Vector data must start 16-byte aligned; the vectors' own storage is only malloc-aligned.
  const unsigned offset = static_cast<unsigned>((16 - reinterpret_cast<std::uintptr_t>(in.data()) % 16) % 16);
  // The offset is computed from the input alone, so it aligns the output only if both buffers have
  // the same remainder modulo 16.
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(out.data()) % 16, reinterpret_cast<std::uintptr_t>(in.data()) % 16);
  // Passing `blocks` as the odd block matches no block, so every access is aligned; the second
  // launch shifts block 3 by 4 bytes.
  ASSERT_EQ(finish(launch_vector_copy(blocks, in.data(), out.data(), offset, blocks, nullptr)), 0);
  EXPECT_TRUE(std::equal(in.begin() + offset, in.begin() + offset + blocks * 64 * 16,
                         out.begin() + offset));
  EXPECT_EQ(finish(launch_vector_copy(blocks, in.data(), out.data(), offset, 3, nullptr)),
            tvx::sim::error_misaligned_address);
  EXPECT_NE(fault_text().find("block (3,0,0) thread (0,0,0): ld.v4.u32: address"),
            std::string::npos)
      << fault_text();
}

TEST(ExecutorDirect, ReportsTheFaultOfTheFirstFaultingBlockInScheduleOrder) {
  const std::function<void()> body = [] {
    // Only thread 1 of blocks 37 and 80 throws, while the other threads head for a barrier it
    // never reaches. The thrown text must still be reported, not a barrier fault.
    if (tvx::sim::threadIdx.x == 1 && (tvx::sim::blockIdx.x == 37 || tvx::sim::blockIdx.x == 80)) {
      throw std::runtime_error("block gives up");
    }
    __syncthreads();
  };
  struct Case {
    const char* schedule;
    const char* says;
  };
  for (const Case c : {Case{"forward", "block (37,0,0): block gives up"},
                       Case{"reverse", "block (80,0,0): block gives up"}}) {
    ASSERT_EQ(tvx_sim_set_schedule(c.schedule), 0);
    try {
      tvx::sim::execute_grid(nullptr, {100}, {64}, 0, body);
      ADD_FAILURE() << "no fault under " << c.schedule;
    } catch (const tvx::sim::DeviceFault& fault) {
      EXPECT_EQ(fault.error(), tvx::sim::error_launch_failure);
      // The exact match also covers the block prefix put before the exception's own text. Forward
      // order meets block 37 first, reverse order block 80.
      EXPECT_STREQ(fault.what(), c.says);
    }
  }
  // This test does not use the DeviceTest fixture, so no TearDown resets the device for it.
  tvx_sim_reset();
}

TEST(ExecutorDirect, RefusesExtentsHardwareWouldNotLaunch) {
  const std::function<void()> body = [] {};
  // Each of the three calls has one unacceptable argument: 1025 threads in a block, a grid of zero
  // blocks, or 101377 as the fourth argument.
  EXPECT_THROW(tvx::sim::execute_grid(nullptr, {1}, {1025}, 0, body), tvx::sim::DeviceFault);
  EXPECT_THROW(tvx::sim::execute_grid(nullptr, {0}, {32}, 0, body), tvx::sim::DeviceFault);
  EXPECT_THROW(tvx::sim::execute_grid(nullptr, {1}, {32}, 101377, body), tvx::sim::DeviceFault);
}

TEST(ExecutorDirect, DeviceOperationsOutsideAKernelFault) {
  // Called straight from the test, with no execute_grid around it, the barrier has no block to
  // wait for and must throw.
  EXPECT_THROW(__syncthreads(), tvx::sim::DeviceFault);
}

}  // namespace
}  // namespace tvx::device_tests
