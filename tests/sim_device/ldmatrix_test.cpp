// ldmatrix .x1/.x2/.x4 on the CPU device: which lane supplies which row, what each register
// receives, and the addresses hardware refuses.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "device_test.h"
#include "kernels/warp_kernels.h"
#include "sim/runtime/errors.h"

namespace tvx::device_tests {
namespace {

class LdmatrixTest : public DeviceTest {
 protected:
  LdmatrixTest() : rows_(32 * 16), slot_of_(32) {
    std::mt19937 random(3);
    for (auto& byte : rows_) byte = static_cast<std::uint8_t>(random());
    // Rows sit in shared memory in a shuffled order: the lanes' addresses must decide.
    std::iota(slot_of_.begin(), slot_of_.end(), 0);
    std::shuffle(slot_of_.begin(), slot_of_.end(), random);
  }

  int run(int matrices, int misalign, bool from_global, std::vector<std::uint32_t>& out) {
    out.assign(32 * 4, 0);
    return finish(launch_ldmatrix(rows_.data(), slot_of_.data(), matrices, misalign,
                                  from_global, out.data(), nullptr));
  }

  // Bytes 4(L%4) .. 4(L%4)+3 of row L/4 of matrix j, little-endian.
  std::uint32_t expected(int lane, int j) const {
    const std::uint8_t* p = &rows_[16 * (8 * j + lane / 4) + 4 * (lane % 4)];
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }

  std::vector<std::uint8_t> rows_;
  std::vector<int> slot_of_;
};

TEST_F(LdmatrixTest, EachRegisterHoldsItsLanesBytesOfItsMatrix) {
  for (int matrices : {1, 2, 4}) {
    std::vector<std::uint32_t> out;
    ASSERT_EQ(run(matrices, 0, false, out), 0) << fault_text();
    for (int lane = 0; lane < 32; ++lane) {
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(out[4 * lane + j], j < matrices ? expected(lane, j) : 0u)
            << ".x" << matrices << " lane " << lane << " register " << j;
      }
    }
  }
}

TEST_F(LdmatrixTest, RefusesMisalignedRowsAndRowsOutsideSharedMemory) {
  std::vector<std::uint32_t> out;
  EXPECT_EQ(run(4, 8, false, out), tvx::sim::error_misaligned_address);
  EXPECT_NE(fault_text().find("ldmatrix: lane 0's shared address"), std::string::npos) << fault_text();
  tvx_sim_reset();
  EXPECT_EQ(run(2, 0, true, out), tvx::sim::error_illegal_address);
  EXPECT_NE(fault_text().find("ldmatrix: lane 0's 16 bytes at address"), std::string::npos)
      << fault_text();
}

}  // namespace
}  // namespace tvx::device_tests
