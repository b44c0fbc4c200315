// mma.m16n8k32 s8 on the CPU device against a plain int8 matrix product, with operands placed
// by the documented register table, and fed by ldmatrix the way tensor-core kernels feed it.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "device_test.h"
#include "kernels/warp_kernels.h"
#include "pack/kernels/device/layouts.h"

namespace tvx::device_tests {
namespace {

using Matrix16x32 = std::array<std::array<std::int8_t, 32>, 16>;
using Matrix32x8 = std::array<std::array<std::int8_t, 8>, 32>;
using Matrix16x8 = std::array<std::array<std::int32_t, 8>, 16>;

std::uint32_t pack(std::int8_t b0, std::int8_t b1, std::int8_t b2, std::int8_t b3) {
  return std::uint32_t{static_cast<std::uint8_t>(b0)} |
         std::uint32_t{static_cast<std::uint8_t>(b1)} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(b2)} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(b3)} << 24;
}

// D = A * B + C, wrapping in 32 bits.
Matrix16x8 reference(const Matrix16x32& a, const Matrix32x8& b, const Matrix16x8& c) {
  Matrix16x8 d{};
  for (int m = 0; m < 16; ++m) {
    for (int n = 0; n < 8; ++n) {
      std::uint32_t sum = static_cast<std::uint32_t>(c[m][n]);
      for (int k = 0; k < 32; ++k) sum += static_cast<std::uint32_t>(a[m][k] * b[k][n]);
      d[m][n] = static_cast<std::int32_t>(sum);
    }
  }
  return d;
}

// Runs the mma with each lane's registers filled as the register table of the instruction
// says (groupID g = lane / 4, thread t = lane % 4): a0 = A[g][4t..], a1 = A[g+8][4t..],
// a2 = A[g][16+4t..], a3 = A[g+8][16+4t..]; b0 = B[4t..][g], b1 = B[16+4t..][g];
// c0, c1 = C[g][2t], C[g][2t+1]; c2, c3 = C[g+8][2t], C[g+8][2t+1]. D is read back likewise.
Matrix16x8 run_mma(const Matrix16x32& a, const Matrix32x8& b, const Matrix16x8& c) {
  std::vector<std::uint32_t> fa(128), fb(64);
  std::vector<std::int32_t> fc(128), fd(128);
  for (int lane = 0; lane < 32; ++lane) {
    const int g = lane / 4, t = lane % 4;
    const auto row_bytes = [&](int row, int col) {
      return pack(a[row][col], a[row][col + 1], a[row][col + 2], a[row][col + 3]);
    };
    fa[4 * lane + 0] = row_bytes(g, 4 * t);
    fa[4 * lane + 1] = row_bytes(g + 8, 4 * t);
    fa[4 * lane + 2] = row_bytes(g, 16 + 4 * t);
    fa[4 * lane + 3] = row_bytes(g + 8, 16 + 4 * t);
    const auto col_bytes = [&](int k) { return pack(b[k][g], b[k + 1][g], b[k + 2][g], b[k + 3][g]); };
    fb[2 * lane + 0] = col_bytes(4 * t);
    fb[2 * lane + 1] = col_bytes(16 + 4 * t);
    fc[4 * lane + 0] = c[g][2 * t];
    fc[4 * lane + 1] = c[g][2 * t + 1];
    fc[4 * lane + 2] = c[g + 8][2 * t];
    fc[4 * lane + 3] = c[g + 8][2 * t + 1];
  }
  EXPECT_EQ(finish(launch_mma_fragments(fa.data(), fb.data(), fc.data(), fd.data(),
                                                    nullptr)),
            0);
  Matrix16x8 d{};
  for (int lane = 0; lane < 32; ++lane) {
    const int g = lane / 4, t = lane % 4;
    d[g][2 * t] = fd[4 * lane + 0];
    d[g][2 * t + 1] = fd[4 * lane + 1];
    d[g + 8][2 * t] = fd[4 * lane + 2];
    d[g + 8][2 * t + 1] = fd[4 * lane + 3];
  }
  return d;
}

class MmaTest : public DeviceTest {};

TEST_F(MmaTest, RandomFragmentsGiveTheMatrixProduct) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::uniform_int_distribution<std::int32_t> word;
  for (int trial = 0; trial < 20; ++trial) {
    Matrix16x32 a;
    Matrix32x8 b;
    Matrix16x8 c;
    for (auto& row : a) for (auto& x : row) x = static_cast<std::int8_t>(byte(random));
    for (auto& row : b) for (auto& x : row) x = static_cast<std::int8_t>(byte(random));
    for (auto& row : c) for (auto& x : row) x = word(random);
    EXPECT_EQ(run_mma(a, b, c), reference(a, b, c)) << "trial " << trial;
  }
}

TEST_F(MmaTest, AccumulatorsWrapAround) {
  Matrix16x32 a{};
  Matrix32x8 b{};
  Matrix16x8 c{};
  for (auto& row : a) row.fill(127);
  for (int k = 0; k < 32; ++k) {
    b[k][0] = 127;   // column 0: a large positive dot product
    b[k][7] = -128;  // column 7: a large negative one
  }
  c[0][0] = INT32_MAX - 5;
  c[15][7] = INT32_MIN + 5;
  const Matrix16x8 d = run_mma(a, b, c);
  EXPECT_EQ(d, reference(a, b, c));
  EXPECT_EQ(d[0][0], static_cast<std::int32_t>(0x7fffffffu - 5 + 32u * 127 * 127));
  EXPECT_LT(d[0][0], 0);
  EXPECT_GT(d[15][7], 0);
}

TEST_F(MmaTest, LdmatrixFedOperandsGiveTheProduct) {
  // A row-major 16 x 32, B stored N x K: ldmatrix .x4 with lane L at A[(L/8 % 2) 8 + L%8]
  // [(L/16) 16] yields a0..a3, .x2 with lane L at Bt[L%8][(L/8 % 2) 16] yields b0, b1.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(-128, 127);
  std::vector<std::int8_t> a(16 * 32), bt(8 * 32);
  for (auto& x : a) x = static_cast<std::int8_t>(byte(random));
  for (auto& x : bt) x = static_cast<std::int8_t>(byte(random));
  std::vector<std::int32_t> d(16 * 8);
  ASSERT_EQ(finish(launch_mma_from_shared(a.data(), bt.data(), d.data(), nullptr)), 0);
  for (int m = 0; m < 16; ++m) {
    for (int n = 0; n < 8; ++n) {
      std::int32_t sum = 0;
      for (int k = 0; k < 32; ++k) sum += a[m * 32 + k] * bt[n * 32 + k];
      EXPECT_EQ(d[m * 8 + n], sum) << "D[" << m << "][" << n << "]";
    }
  }
}

TEST(MmaLayout, MatchesTheDocumentedExamples) {
  using dev::mma_m16n8k32_a;
  using dev::mma_m16n8k32_b;
  using dev::mma_m16n8k32_c;
  // Lane 0: a0 = A[0][0..3], b1 = B[16..19][0], d3 = D[8][1].
  EXPECT_EQ(mma_m16n8k32_a(0, 0).row, 0);
  EXPECT_EQ(mma_m16n8k32_a(0, 3).col, 3);
  EXPECT_EQ(mma_m16n8k32_b(0, 4).row, 16);
  EXPECT_EQ(mma_m16n8k32_b(0, 7).row, 19);
  EXPECT_EQ(mma_m16n8k32_b(0, 7).col, 0);
  EXPECT_EQ(mma_m16n8k32_c(0, 3).row, 8);
  EXPECT_EQ(mma_m16n8k32_c(0, 3).col, 1);
  // Lane 31: a3 = A[15][28..31], b0 = B[12..15][7], d2 = D[15][6].
  EXPECT_EQ(mma_m16n8k32_a(31, 12).row, 15);
  EXPECT_EQ(mma_m16n8k32_a(31, 12).col, 28);
  EXPECT_EQ(mma_m16n8k32_a(31, 15).col, 31);
  EXPECT_EQ(mma_m16n8k32_b(31, 0).row, 12);
  EXPECT_EQ(mma_m16n8k32_b(31, 3).col, 7);
  EXPECT_EQ(mma_m16n8k32_c(31, 2).row, 15);
  EXPECT_EQ(mma_m16n8k32_c(31, 2).col, 6);
}

}  // namespace
}  // namespace tvx::device_tests
