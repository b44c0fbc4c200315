// Installing caller matrices and noise keys through the test exports: what is refused and
// what it leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/loaded_pack.h"
#include "support/matrices.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// Each test gets a new session with the default configuration (m = n = 16, k = 64) and no matrices
// yet. Whether matrices are installed is seen through set_seeds, which answers TVX_E_STATE without
// them.
class MatrixInstall : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(session.configure(spec), TVX_OK); }

  // Passes the same buffers and keys whatever the dimensions, so a refusal can only come from m, n
  // or k.
  tvx_status set_matrices(std::uint32_t m, std::uint32_t n, std::uint32_t k) {
    return pack().set_matrices(session.handle(), a.data(), b.data(), m, n, k, a_key.data(),
                               bt_key.data());
  }

  ConfigSpec spec;
  TestSession session{pack()};
  // Large enough for every dimension the cases try.
  std::vector<std::int8_t> a = matrix_bytes(17 * 65, 1);
  std::vector<std::int8_t> b = matrix_bytes(17 * 65, 2);
  b3::Bytes32 a_key = test_key(3), bt_key = test_key(4);
};

// One dimension at a time is off by one. The 15 rows matter as much as the 17: matrices smaller
// than configured are refused too, not taken as a part.
TEST_F(MatrixInstall, OtherDimensionsThanTheConfigurationsChangeNothing) {
  struct Dimensions {
    std::uint32_t m, n, k;
  };
  for (const Dimensions d : {Dimensions{17, 16, 64}, Dimensions{15, 16, 64}, Dimensions{16, 17, 64},
                             Dimensions{16, 16, 65}}) {
    EXPECT_EQ(set_matrices(d.m, d.n, d.k), TVX_E_INVALID) << d.m << " " << d.n << " " << d.k;
  }
  // Still no matrices: new keys are refused.
  EXPECT_EQ(pack().set_seeds(session.handle(), a_key.data(), bt_key.data()), TVX_E_STATE);
}

TEST_F(MatrixInstall, SeedsNeedMatrices) {
  EXPECT_EQ(pack().set_seeds(session.handle(), a_key.data(), bt_key.data()), TVX_E_STATE);
  ASSERT_EQ(set_matrices(16, 16, 64), TVX_OK);
  // The keys go in swapped, so they differ from those installed with the matrices; new keys need
  // no new upload of the matrices.
  EXPECT_EQ(pack().set_seeds(session.handle(), bt_key.data(), a_key.data()), TVX_OK);
}

// The two refused calls must leave nothing behind, which the set_seeds between them and the
// accepted call confirms.
TEST_F(MatrixInstall, ReplacingBChecksItsDimensionsAndInstallsMatrices) {
  EXPECT_EQ(pack().set_b(session.handle(), b.data(), 17, 64), TVX_E_INVALID);
  EXPECT_EQ(pack().set_b(session.handle(), b.data(), 16, 65), TVX_E_INVALID);
  EXPECT_EQ(pack().set_seeds(session.handle(), a_key.data(), bt_key.data()), TVX_E_STATE);
  // This call alone is enough for set_seeds to work afterwards, although the test never supplies a
  // matrix for the other side.
  ASSERT_EQ(pack().set_b(session.handle(), b.data(), 16, 64), TVX_OK);
  EXPECT_EQ(pack().set_seeds(session.handle(), a_key.data(), bt_key.data()), TVX_OK);
}

// The same spec is configured again, so the matrices would still fit; it is the reconfiguration
// itself that drops them.
TEST_F(MatrixInstall, AReconfigurationDropsTheMatrices) {
  ASSERT_EQ(set_matrices(16, 16, 64), TVX_OK);
  ASSERT_EQ(session.configure(spec), TVX_OK);
  EXPECT_EQ(pack().set_seeds(session.handle(), a_key.data(), bt_key.data()), TVX_E_STATE);
}

// The dimensions are those of the default configuration, which leaves the missing configuration as
// the reason for each refusal.
TEST(MatrixInstallUnconfigured, EveryInstallNeedsAConfiguration) {
  TestSession session{pack()};
  const std::vector<std::int8_t> bytes(16 * 64);
  const b3::Bytes32 key = test_key(1);
  EXPECT_EQ(pack().set_matrices(session.handle(), bytes.data(), bytes.data(), 16, 16, 64,
                                key.data(), key.data()),
            TVX_E_STATE);
  EXPECT_EQ(pack().set_seeds(session.handle(), key.data(), key.data()), TVX_E_STATE);
  EXPECT_EQ(pack().set_b(session.handle(), bytes.data(), 16, 64), TVX_E_STATE);
}

}  // namespace
}  // namespace tvx::pack_test
