// __shfl_xor_sync on the CPU device: the butterfly rule with widths, 64-bit values, disjoint
// half-warp masks at once, and the uses hardware leaves undefined.

#include <cstdint>
#include <string>
#include <vector>

#include "device_test.h"
#include "kernels/warp_kernels.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

class ShuffleTest : public DeviceTest {};

TEST_F(ShuffleTest, ButterflyFollowsLaneMaskAndWidth) {
  struct Case {
    int lane_mask;
    int width;
  };
  // Width groups: a source past the end of the lane's group leaves the lane its own value; a
  // source in an earlier group is read. Only bits 4:0 of the lane mask count.
  const Case cases[] = {{1, 32}, {5, 32}, {16, 32}, {31, 32}, {33, 32},
                        {2, 4},  {4, 4},  {8, 16},  {24, 8}, {0, 32}};
  std::vector<std::uint32_t> in(32);
  for (unsigned lane = 0; lane < 32; ++lane) in[lane] = 1000 + 7 * lane;
  for (const Case& c : cases) {
    std::vector<std::uint32_t> out(32);
    ASSERT_EQ(finish(launch_shuffle_xor(in.data(), c.lane_mask, c.width, out.data(), nullptr)), 0)
        << fault_text();
    for (unsigned lane = 0; lane < 32; ++lane) {
      const unsigned source = lane ^ (static_cast<unsigned>(c.lane_mask) & 31);
      const unsigned group_end = lane / c.width * c.width + c.width - 1;
      EXPECT_EQ(out[lane], in[source <= group_end ? source : lane])
          << "lane mask " << c.lane_mask << " width " << c.width << " lane " << lane;
    }
  }
}

TEST_F(ShuffleTest, DisjointHalfWarpMasksReduceSixtyFourBitValuesAtOnce) {
  std::vector<std::uint64_t> in(32), out(32);
  for (std::uint64_t lane = 0; lane < 32; ++lane) in[lane] = (lane << 40) + lane * lane;
  ASSERT_EQ(finish(launch_half_warp_sums(in.data(), out.data(), nullptr)), 0) << fault_text();
  std::uint64_t low = 0, high = 0;
  for (unsigned lane = 0; lane < 16; ++lane) low += in[lane];
  for (unsigned lane = 16; lane < 32; ++lane) high += in[lane];
  for (unsigned lane = 0; lane < 32; ++lane) EXPECT_EQ(out[lane], lane < 16 ? low : high);
}

TEST_F(ShuffleTest, MisuseEndsTheKernelWithAFault) {
  struct Case {
    ShuffleMisuse mode;
    const char* says;
  };
  const Case cases[] = {
      {ShuffleMisuse::lane_exits, "lane 5 exited while lanes 0x0000001f wait for it"},
      {ShuffleMisuse::lanes_at_barrier, "16 threads wait at __syncthreads"},
      {ShuffleMisuse::mask_without_self, "leaves out the calling lane 3"},
      {ShuffleMisuse::reads_outside_mask, "lane 0 reads lane 16, which is not in the mask"},
      {ShuffleMisuse::overlapping_masks, "divergent warp: lane 16 arrives"},
  };
  for (const Case& c : cases) {
    tvx_sim_reset();
    // Which thread meets the fault first depends on the schedule; these are the texts of the
    // forward order.
    ASSERT_EQ(tvx_sim_set_schedule("forward"), 0);
    std::vector<std::uint32_t> out(32);
    EXPECT_EQ(finish(launch_shuffle_misuse(c.mode, out.data(), nullptr)),
              tvx::sim::error_launch_failure);
    EXPECT_NE(fault_text().find(c.says), std::string::npos) << fault_text();
  }
}

}  // namespace
}  // namespace tvx::device_tests
