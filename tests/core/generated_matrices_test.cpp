// Generated matrices: the known first bytes, and the jumped, interleaved and
// parallel fills against a plain serial generator.
#include "core/generated_matrices.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The recipe, literally.
std::vector<int8_t> plain_stream(uint32_t config_id, uint32_t work_index, std::size_t n) {
  // Each step of this mix can be undone, so distinct inputs give distinct outputs and only 0 maps
  // to 0.
  auto F = [](uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
  };
  const uint64_t a = F(uint64_t(config_id) + 7);
  // The index is widened before 1 is added, so 0xFFFFFFFF becomes 2^32 and does not wrap to 0.
  uint64_t s = F(((uint64_t(work_index) + 1) * 0x9E3779B97F4A7C15ull) ^ a);
  // Zero is a fixed point of the xorshift steps: without a replacement the state would stay 0 and
  // each output byte would be -64.
  if (s == 0) s = 0x0123456789ABCDEFull;
  std::vector<int8_t> out(n);
  for (std::size_t t = 0; t < n; ++t) {
    // The state advances before it is used, so the first byte comes from the state after one step
    // and not from the seed itself.
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    const uint32_t v = uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
    // The remainder lies in 0..128, so the byte lies in -64..64; a remainder of 1 gives -63.
    out[t] = int8_t(int(v % 129) - 64);
  }
  return out;
}

TEST(GeneratedMatrices, FirstBytesOfTheSpec) {
  const std::vector<int8_t> want = {-63, 19, -56, -24, 23, -1, 45, 9};
  EXPECT_EQ(plain_stream(0, 0, 8), want);
  std::vector<int8_t> a(8 * 8), b(4 * 8);
  tvx::generate_matrices(0, 0, a, b);
  EXPECT_EQ(std::vector<int8_t>(a.begin(), a.begin() + 8), want);
}

TEST(GeneratedMatrices, SeedAndRange) {
  EXPECT_NE(tvx::generated_matrix_seed(0, 0), tvx::generated_matrix_seed(0, 1));
  EXPECT_NE(tvx::generated_matrix_seed(0, 0), tvx::generated_matrix_seed(1, 0));
  std::vector<int8_t> a(100000), b(0);
  // The largest work index tests the widening, and the empty b shows that a matrix may have no
  // bytes.
  tvx::generate_matrices(5, 0xFFFFFFFFu, a, b);
  EXPECT_EQ(a, plain_stream(5, 0xFFFFFFFFu, a.size()));
  int lo = 0, hi = 0;
  for (int8_t v : a) {
    ASSERT_GE(v, -64);
    ASSERT_LE(v, 64);
    lo += v == -64;
    hi += v == 64;
  }
  // With 129 possible values, 100000 bytes hold each about 775 times, so both ends of the range
  // should turn up.
  EXPECT_GT(lo, 0);
  EXPECT_GT(hi, 0);
}

TEST(GeneratedMatrices, JumpEqualsSteps) {
  std::mt19937_64 rng(1);
  for (int iter = 0; iter < 20; ++iter) {
    // Setting the low bit keeps the state away from zero, which never moves.
    uint64_t s = rng() | 1;
    const uint64_t start = s;
    const uint64_t n = rng() % 5000;
    for (uint64_t t = 0; t < n; ++t) s = tvx::xorshift64_step(s);
    EXPECT_EQ(tvx::xorshift64_jump(start, n), s);
  }
  // Jumps compose: 2^40 + 2^40 = 2^41, and large jumps agree with their split.
  const uint64_t s0 = 0x0123456789ABCDEFull;
  const uint64_t big = uint64_t(1) << 40;
  EXPECT_EQ(tvx::xorshift64_jump(tvx::xorshift64_jump(s0, big), big),
            tvx::xorshift64_jump(s0, 2 * big));
  // The two counts add up to 2^64 - 1, the largest a 64-bit count can hold, without wrapping.
  EXPECT_EQ(tvx::xorshift64_jump(tvx::xorshift64_jump(s0, 12345), ~uint64_t(0) - 12345),
            tvx::xorshift64_jump(s0, ~uint64_t(0)));
  // The period of xorshift64 is 2^64 - 1.
  EXPECT_EQ(tvx::xorshift64_jump(s0, ~uint64_t(0)), s0);
  EXPECT_EQ(tvx::xorshift64_jump(s0, 0), s0);
}

TEST(GeneratedMatrices, ParallelAndSerialGiveThePlainBytes) {
  const std::size_t sizes[] = {0, 1, 7, 16383, 16384, 16387, 100003, 1 << 20, (3 << 20) + 5};
  // The last piece size exceeds each tested length, so the whole fill is a single piece.
  const std::size_t pieces[] = {1 << 10, 4099, 1 << 16, tvx::kGeneratePiece, 1 << 30};
  const std::size_t total = (3 << 20) + 5 + 777;
  const std::vector<int8_t> plain = plain_stream(9, 41, total);
  const uint64_t seed = tvx::generated_matrix_seed(9, 41);
  for (std::size_t n : sizes) {
    for (uint64_t offset : {uint64_t(0), uint64_t(777)}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << offset);
      const std::vector<int8_t> want(plain.begin() + offset, plain.begin() + offset + n);
      // 99 lies outside -64..64, so a byte the fill leaves unwritten can't match by chance. The
      // buffer is reset the same way before each piece size.
      std::vector<int8_t> got(n, 99);
      tvx::generate_stream(seed, offset, got);
      EXPECT_EQ(got, want);
      for (std::size_t piece : pieces) {
        // Only the largest length with 1024-byte pieces is skipped, at 3072 pieces.
        if (n / piece > 2000) continue;  // keep the jump count modest
        std::fill(got.begin(), got.end(), 99);
        tvx::generate_stream_parallel(seed, offset, got, piece);
        EXPECT_EQ(got, want) << "piece=" << piece;
      }
    }
  }
}

TEST(GeneratedMatrices, AThenBFromOneState) {
  const std::size_t m = 48, n = 40, k = 1024;
  std::vector<int8_t> a(m * k), b(n * k);
  tvx::generate_matrices(3, 2, a, b);
  const std::vector<int8_t> plain = plain_stream(3, 2, (m + n) * k);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), plain.begin()));
  // B continues the stream where A ended, at byte 48 * 1024 = 49152, and does not restart from the
  // seed.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), plain.begin() + m * k));
}

}  // namespace
