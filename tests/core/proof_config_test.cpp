// Circuit size, degree bits and the configuration check.
#include "core/proof_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fault.h"

namespace {

using tvx::CircuitSize;
using tvx::ProofConfig;
using tvx::TileSize;

struct SizeCase {
  TileSize size;
  uint64_t rows, degree_bits;
};

TEST(ProofConfig, CircuitSizeTable) {
  const SizeCase cases[] = {
      // k = 4096, r = 256, 16 x 16: E = 16, f = 16, g = 0, u = 64: 16384 rows.
      {{4096, 256, 16, 16, 0}, 16384, 14},
      {{4096, 256, 16, 16, 2047}, 16384, 14},  // 8 * 2047 + 8 = 16384
      {{4096, 256, 16, 16, 2048}, 16392, 15},
      // k = 4096, r = 32: E = 128, f = 5, c_i = 8, g = 16 * 2 = 32: 40960 + 32 * 63.
      {{4096, 32, 16, 16, 0}, 42976, 16},
      // k = 65536, r = 1024: E = 64, f = 64, g = 0: 64 * 64 * 64.
      {{65536, 1024, 16, 16, 0}, 262144, 18},
      // Small tiles: 8192 is the floor.
      {{1024, 32, 4, 8, 0}, 32 * 5 * 8 + 16 * 0, 13},
      // r > k: E = 0, only the Blake program counts.
      {{16, 32, 16, 16, 100}, 808, 13},
      {{16, 32, 16, 16, 1023}, 8192, 13},
      {{16, 32, 16, 16, 1024}, 8200, 14},
      // E = 17 (k = 1088, r = 64): c_0 = 2, others 1; f = 5;
      // g = (2/3 + 5 - 5) + 16 * (1/3 + 0) = 0. u = 1: rows = 17 * 5.
      {{1088, 64, 2, 2, 0}, 85, 13},
      // E = 100 (k = 3200, r = 32): c_i = 7 for i < 4, else 6; g = 4 * 2 + 12 * 2 = 32.
      // h = 6, w = 10: u = 15; rows = 100 * 5 * 15 + 32 * 14 = 7948.
      {{3200, 32, 6, 10, 0}, 7948, 13},
      // c_i mod 32: E = 16 * 35 = 560 (k = 17920, r = 32): c_i = 35, 35 mod 32 = 3, 1 + 5 - 5
      // = 1 each, g = 16; u = 64: rows = 560 * 5 * 64 + 16 * 63 = 180208.
      {{17920, 32, 16, 16, 0}, 180208, 18},
      // Rounding up: 2^17 + 1 rows need 18 bits.
      {{4096, 32, 16, 16, 16384}, 131080, 18},
      {{4096, 32, 16, 16, 16383}, 131072, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k=" << c.size.k << " r=" << c.size.noise_rank
                                      << " N=" << c.size.blake_nodes);
    const CircuitSize s = tvx::circuit_size(c.size);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.degree_bits, c.degree_bits);
  }
}

TEST(ProofConfig, ZeroRankIsAFault) {
  EXPECT_THROW((void)tvx::circuit_size({4096, 0, 16, 16, 0}), tvx::InternalFault);
}

TEST(ProofConfig, VerifierConfiguration) {
  EXPECT_EQ(tvx::verifier_proof_config(14), (ProofConfig{14, {18, 18, 22}, {2, 3, 7}}));
  EXPECT_EQ(tvx::verifier_proof_config(15), (ProofConfig{15, {18, 18, 22}, {1, 3, 7}}));
  EXPECT_EQ(tvx::verifier_proof_config(18).rate_bits[0], 1u);  // k = 65536, r = 1024
  EXPECT_EQ(tvx::verifier_proof_config(13).rate_bits[0], 2u);
}

struct CheckCase {
  ProofConfig config;
  uint64_t rows;
  std::string error;  // empty: passes
};

TEST(ProofConfig, CheckTable) {
  const std::string kStage0 = "Stage 0: (rate_bits, pow_bits) must be one of [(1, 18), (2, 18)], ";
  const CheckCase cases[] = {
      {tvx::verifier_proof_config(14), 16384, ""},
      {tvx::verifier_proof_config(19), 524288, ""},
      {{14, {18, 18, 22}, {1, 3, 7}}, 16384, ""},
      {{14, {18, 18, 22}, {3, 3, 7}}, 16384, kStage0 + "got (3, 18)"},
      {{14, {19, 18, 22}, {2, 3, 7}}, 16384, kStage0 + "got (2, 19)"},
      {{14, {18, 17, 22}, {2, 3, 7}}, 16384,
       "Stage 1: (rate_bits, pow_bits) must be one of [(3, 18)], got (3, 17)"},
      {{14, {18, 18, 22}, {2, 2, 7}}, 16384,
       "Stage 1: (rate_bits, pow_bits) must be one of [(3, 18)], got (2, 18)"},
      {{14, {18, 18, 21}, {2, 3, 7}}, 16384,
       "Stage 2: (rate_bits, pow_bits) must be one of [(7, 22)], got (7, 21)"},
      {{14, {18, 18, 22}, {2, 3, 8}}, 16384,
       "Stage 2: (rate_bits, pow_bits) must be one of [(7, 22)], got (8, 22)"},
      // Stage checks come before the size checks.
      {{25, {18, 18, 22}, {2, 3, 8}}, 1ull << 30,
       "Stage 2: (rate_bits, pow_bits) must be one of [(7, 22)], got (8, 22)"},
      // Rows.
      {tvx::verifier_proof_config(26), 67108863, "Verifier supports stark degree bits <= 19, got 26"},
      {tvx::verifier_proof_config(27), 67108864, "Too many rows for RAM lookup"},
      // Degree bits.
      {tvx::verifier_proof_config(20), 524289, "Verifier supports stark degree bits <= 19, got 20"},
      {tvx::verifier_proof_config(19), 524288, ""},
      // Rate-expanded degree bits: only reachable with a non-verifier rate.
      {{19, {18, 18, 22}, {2, 3, 7}}, 524288,
       "Verifier supports rate-expanded stark degree bits <= 20, got 21"},
      {{18, {18, 18, 22}, {2, 3, 7}}, 262144, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "d=" << c.config.degree_bits << " rows=" << c.rows);
    const tvx::Status s = tvx::check_proof_config(c.config, c.rows);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().message();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(ProofConfig, CheckFromTileSize) {
  // The verifier's own configuration for a tile always passes the stage checks.
  const TileSize ok{65536, 1024, 16, 16, 0};
  const CircuitSize s = tvx::circuit_size(ok);
  EXPECT_TRUE(tvx::check_proof_config(tvx::verifier_proof_config(s.degree_bits), ok).has_value());
  // A Blake program of 8 * N + 8 = 2^20 rows: degree bits 20.
  const TileSize big{4096, 256, 16, 16, (1u << 17) - 1};
  const CircuitSize b = tvx::circuit_size(big);
  EXPECT_EQ(b.rows, 1u << 20);
  EXPECT_EQ(b.degree_bits, 20u);
  const tvx::Status st = tvx::check_proof_config(tvx::verifier_proof_config(b.degree_bits), big);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "Verifier supports stark degree bits <= 19, got 20");
  // Over 2^26 - 1 rows: the RAM-lookup message instead.
  const TileSize huge{4096, 256, 16, 16, 1u << 23};
  const CircuitSize h = tvx::circuit_size(huge);
  EXPECT_GT(h.rows, 67108863u);
  const tvx::Status sh = tvx::check_proof_config(tvx::verifier_proof_config(h.degree_bits), huge);
  ASSERT_FALSE(sh.has_value());
  EXPECT_EQ(sh.error().message(), "Too many rows for RAM lookup");
}

}  // namespace
