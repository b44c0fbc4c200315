// The tile message: every kernel against a plain scalar reading of the definition,
// on random and extreme data, plus the structural edge cases.
#include "core/tile_message.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "core/fault.h"

namespace {

using tvx::StripView;
using tvx::SimdLevel;
using tvx::TileMessage;

using Rows = std::vector<std::vector<int8_t>>;

// The definition, literally: sign-extend, add, multiply, accumulate with 32-bit wrapping.
// Also returns the inner hash of every step.
TileMessage reference(const Rows& a, const Rows& b, const Rows& ea, const Rows& eb, uint64_t L,
                      uint64_t r, std::vector<uint32_t>* inner = nullptr) {
  // One accumulator per pair of an A strip and a B strip, stored row by row. They are never reset
  // between steps, so the inner hash of step c covers positions 0 .. c * r - 1, not just the last
  // r.
  std::vector<uint32_t> acc(a.size() * b.size(), 0);
  TileMessage msg{};
  for (uint64_t c = 1; c <= L / r; ++c) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        for (uint64_t t = (c - 1) * r; t < c * r; ++t) {
          // Each sum lies in -256 .. 254, so a product is at most 65536 in size and cannot
          // overflow int32_t. Only the accumulation can, and the cast to unsigned makes that wrap
          // well defined.
          const int32_t x = int32_t(a[i][t]) + int32_t(ea[i][t]);
          const int32_t y = int32_t(b[j][t]) + int32_t(eb[j][t]);
          acc[i * b.size() + j] += uint32_t(x * y);
        }
      }
    }
    uint32_t x = 0;
    for (uint32_t v : acc) x ^= v;
    if (inner) inner->push_back(x);
    // Steps 1, 17, 33 share word 0. The rotation left by 13 comes before the XOR, so the first
    // step to reach a word stores its inner hash unchanged.
    const std::size_t s = (c - 1) % 16;
    msg[s] = ((msg[s] << 13) | (msg[s] >> 19)) ^ x;
  }
  return msg;
}

// Each view takes the row's own length rather than L, which lets the misuse test hand over a strip
// shorter than L.
std::vector<StripView> strips(const Rows& rows) {
  std::vector<StripView> out;
  for (const auto& r : rows) out.emplace_back(r.data(), r.size());
  return out;
}

TileMessage run(const Rows& a, const Rows& b, const Rows& ea, const Rows& eb, uint64_t L,
                uint64_t r, SimdLevel kernel) {
  const auto sa = strips(a), sb = strips(b), sea = strips(ea), seb = strips(eb);
  return tvx::tile_message(sa, sb, sea, seb, L, r, kernel);
}

// Passes no kernel, so the library's own choice for the rank is tested as well as the explicit
// ones.
TileMessage run_default(const Rows& a, const Rows& b, const Rows& ea, const Rows& eb,
                        uint64_t L, uint64_t r) {
  const auto sa = strips(a), sb = strips(b), sea = strips(ea), seb = strips(eb);
  return tvx::tile_message(sa, sb, sea, seb, L, r);
}

// Draws advance the caller's generator, so the order of calls fixes the data. The distribution is
// over int because the standard does not define it for 8-bit types.
Rows random_rows(std::mt19937_64& rng, std::size_t n, std::size_t len, int lo = -128,
                 int hi = 127) {
  std::uniform_int_distribution<int> d(lo, hi);
  Rows rows(n, std::vector<int8_t>(len));
  for (auto& row : rows)
    for (auto& v : row) v = int8_t(d(rng));
  return rows;
}

Rows filled(std::size_t n, std::size_t len, int8_t v) {
  return Rows(n, std::vector<int8_t>(len, v));
}

// A kernel the CPU lacks is left out without a failure, so a pass covers only the kernels of the
// machine that ran it.
std::vector<SimdLevel> kernels() {
  std::vector<SimdLevel> out;
  for (SimdLevel k : {SimdLevel::kPortable, SimdLevel::kSse2, SimdLevel::kAvx2,
                      SimdLevel::kAvxVnni, SimdLevel::kAvx512})
    if (tvx::cpu_supports(k)) out.push_back(k);
  return out;
}

const char* name(SimdLevel k) {
  switch (k) {
    case SimdLevel::kPortable:
      return "portable";
    case SimdLevel::kSse2:
      return "sse2";
    case SimdLevel::kAvx2:
      return "avx2";
    case SimdLevel::kAvxVnni:
      return "avx_vnni";
    case SimdLevel::kAvx512:
      return "avx512";
  }
  return "?";
}

// Rank 8 or 24 suits the portable and SSE2 kernels but not the wider ones, which need a multiple
// of 16. Callers use this to skip pairs, not to expect a fault.
bool kernel_handles(SimdLevel k, uint64_t r) {
  if (k == SimdLevel::kPortable) return true;
  return r % (k == SimdLevel::kSse2 ? 8 : 16) == 0;
}

TEST(TileMessage, KernelsOnThisMachine) {
  EXPECT_TRUE(tvx::cpu_supports(SimdLevel::kPortable));
#if defined(__x86_64__)
  EXPECT_TRUE(tvx::cpu_supports(SimdLevel::kSse2));
  EXPECT_NE(tvx::tile_kernel_for(32), SimdLevel::kPortable);
  EXPECT_EQ(tvx::tile_kernel_for(32), tvx::cpu_simd_level());
#endif
  // 24 is a multiple of 8 but not of 16: the default is the portable kernel here, although
  // kernel_handles counts SSE2 as able to take that rank.
  EXPECT_EQ(tvx::tile_kernel_for(24), SimdLevel::kPortable);
  EXPECT_EQ(tvx::tile_kernel_for(0), SimdLevel::kPortable);
}

struct Shape {
  std::size_t h, w;
  uint64_t r, steps, extra;  // L = r * steps; strips are L + extra bytes long
};

TEST(TileMessage, EveryKernelMatchesReferenceOnRandomData) {
  // The step counts fall on both sides of 16, so some shapes leave words 0 and others chain them.
  // Rank 8 is there for SSE2, which alone of the vector kernels takes it.
  const Shape shapes[] = {
      {16, 16, 32, 5, 0},  {16, 16, 256, 16, 64}, {4, 8, 64, 17, 0},  {2, 16, 32, 40, 31},
      {16, 2, 32, 3, 0},   {2, 128, 16, 2, 0},    {128, 2, 48, 2, 0}, {6, 6, 16, 33, 0},
      {3, 5, 16, 7, 5},    {1, 1, 16, 20, 0},     {1, 7, 64, 1, 0},   {7, 1, 16, 18, 0},
      {8, 32, 1024, 2, 0}, {5, 3, 8, 9, 0},       {18, 14, 16, 4, 0}, {16, 16, 1040, 1, 0},
      // Ranks only the portable kernel handles.
      {4, 4, 1, 37, 0},    {3, 6, 7, 20, 3},      {16, 16, 33, 4, 0}, {2, 2, 17, 16, 0},
  };
  // One generator feeds all shapes in turn, so adding or moving a shape changes the data of those
  // after it.
  std::mt19937_64 rng(12345);
  for (const Shape& s : shapes) {
    const uint64_t L = s.r * s.steps;
    // The extra bytes are random too. The reference stops at L, so a kernel that runs on to the
    // end of a strip gives a different message.
    const auto a = random_rows(rng, s.h, L + s.extra), ea = random_rows(rng, s.h, L + s.extra);
    const auto b = random_rows(rng, s.w, L + s.extra), eb = random_rows(rng, s.w, L + s.extra);
    const TileMessage want = reference(a, b, ea, eb, L, s.r);
    for (SimdLevel k : kernels()) {
      if (!kernel_handles(k, s.r)) continue;
      SCOPED_TRACE(::testing::Message() << name(k) << " h=" << s.h << " w=" << s.w
                                        << " r=" << s.r << " steps=" << s.steps);
      EXPECT_EQ(run(a, b, ea, eb, L, s.r, k), want);
    }
    EXPECT_EQ(run_default(a, b, ea, eb, L, s.r), want);
  }
}

TEST(TileMessage, ExtremeValuesWrap) {
  // (-128 + -128)^2 = 65536 per position: over 65536 positions every accumulator passes
  // 2^31 and ends at exactly 2^32 = 0. Mixed extremes cover (-256) * 254 and 254 * 254.
  const uint64_t L = 65536, r = 1024;
  const auto lo = filled(16, L, -128), hi = filled(16, L, 127);
  std::mt19937_64 rng(99);
  // Draws of 0 or 1 are mapped below to -128 and 127, so a mixed strip holds nothing but the two
  // extremes.
  Rows mixed_a = random_rows(rng, 4, L, 0, 1), mixed_b = random_rows(rng, 4, L, 0, 1);
  for (auto* rows : {&mixed_a, &mixed_b})
    for (auto& row : *rows)
      for (auto& v : row) v = v ? int8_t(127) : int8_t(-128);
  const Rows lo4 = filled(4, L, -128), hi4 = filled(4, L, 127);
  // The members pair each side with its noise, a, ea, b, eb, while reference() and run() take a,
  // b, ea, eb. Keep the two orders apart when adding a case.
  struct Case {
    const Rows *a, *ea, *b, *eb;
  } cases[] = {{&lo, &lo, &lo, &lo},
               {&lo4, &lo4, &hi4, &hi4},
               {&hi4, &hi4, &hi4, &hi4},
               {&mixed_a, &mixed_a, &mixed_b, &mixed_b},
               {&mixed_a, &lo4, &mixed_b, &hi4}};
  for (const auto& c : cases) {
    const TileMessage want = reference(*c.a, *c.b, *c.ea, *c.eb, L, r);
    for (SimdLevel k : kernels()) {
      SCOPED_TRACE(name(k));
      EXPECT_EQ(run(*c.a, *c.b, *c.ea, *c.eb, L, r, k), want);
    }
  }
  // All -128 on 16 x 16: 256 equal accumulators XOR to 0 at every step.
  for (uint32_t word : run_default(lo, lo, lo, lo, L, r)) EXPECT_EQ(word, 0u);
  // A 1 x 1 tile shows the accumulator itself: 65536 * 1024 * c mod 2^32 after step c.
  const Rows one_lo = filled(1, L, -128);
  std::vector<uint32_t> inner;
  const TileMessage m = reference(one_lo, one_lo, one_lo, one_lo, L, r, &inner);
  ASSERT_EQ(inner.size(), 64u);
  // With one accumulator the XOR has a single term. Each step adds 65536 * 1024 = 2^26, so step 32
  // reaches 2^31 and step 64 wraps to 0.
  for (uint32_t c = 1; c <= 64; ++c) EXPECT_EQ(inner[c - 1], uint32_t(uint64_t(1) << 26) * c);
  for (SimdLevel k : kernels()) EXPECT_EQ(run(one_lo, one_lo, one_lo, one_lo, L, r, k), m);
}

TEST(TileMessage, EveryAdmissibleTileShapeWrapsAlikeOnEveryKernel) {
  // Both sizes even, 32 <= h * w <= 256: each shape cuts into the kernels' blocks differently.
  // Extremes of both signs, two steps of r = 32: (-256)^2, (-256) * 254 and 254^2 products.
  const uint64_t r = 32, L = 2 * r;
  std::mt19937_64 rng(2024);
  for (std::size_t h = 2; h <= 128; h += 2) {
    for (std::size_t w = 2; w * h <= 256; w += 2) {
      // For h = 2 this skips w below 16, and at h = 128 only w = 2 is left.
      if (h * w < 32) continue;
      // The order is A, A noise, B, B noise, hence the indices 0, 2, 1, 3 in the calls below. A
      // braced list is evaluated left to right, so the draws keep a fixed order.
      Rows sides[4] = {random_rows(rng, h, L, 0, 1), random_rows(rng, h, L, 0, 1),
                       random_rows(rng, w, L, 0, 1), random_rows(rng, w, L, 0, 1)};
      for (Rows& rows : sides)
        for (auto& row : rows)
          for (auto& v : row) v = v ? int8_t(127) : int8_t(-128);
      const TileMessage want = reference(sides[0], sides[2], sides[1], sides[3], L, r);
      for (SimdLevel k : kernels()) {
        SCOPED_TRACE(::testing::Message() << name(k) << " h=" << h << " w=" << w);
        EXPECT_EQ(run(sides[0], sides[2], sides[1], sides[3], L, r, k), want);
      }
    }
  }
}

// Word s takes the inner hashes of steps s + 1, s + 17, ... in turn: fewer than sixteen steps
// leave the later words 0, sixteen give one inner hash per word, more chain each word.
TEST(TileMessage, EachWordChainsTheInnerHashesOfItsSteps) {
  struct Case {
    std::size_t h, w;
    uint64_t r, L;
    uint64_t seed;
  };
  const Case cases[] = {
      {4, 8, 64, 5 * 64, 3},     // E = 5
      {16, 16, 256, 4096, 4},    // k = 4096, r = 256: E = 16
      {16, 16, 32, 4096, 5},     // E = 128: eight inner hashes per word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E = " << c.L / c.r);
    std::mt19937_64 rng(c.seed);
    const auto a = random_rows(rng, c.h, c.L), ea = random_rows(rng, c.h, c.L);
    const auto b = random_rows(rng, c.w, c.L), eb = random_rows(rng, c.w, c.L);
    std::vector<uint32_t> inner;
    const TileMessage want = reference(a, b, ea, eb, c.L, c.r, &inner);
    // Fatal on mismatch, since the checks below choose their branch by the number of inner hashes.
    ASSERT_EQ(inner.size(), c.L / c.r);
    const TileMessage got = run_default(a, b, ea, eb, c.L, c.r);
    EXPECT_EQ(got, want);
    for (std::size_t s = 0; s < 16; ++s) {
      uint32_t word = 0;
      // Here step counts from 0, so word 0 takes entries 0, 16, 32. Rebuilding the word from the
      // inner hashes checks the chaining apart from the reference's own rotation.
      for (std::size_t step = s; step < inner.size(); step += 16) {
        word = std::rotl(word, 13) ^ inner[step];
      }
      EXPECT_EQ(got[s], word) << "word " << s;
      // With at most sixteen steps a word is written once, and rotating its initial 0 changes
      // nothing, so the inner hash shows through as it is.
      if (s < inner.size() && inner.size() <= 16) {
        EXPECT_EQ(got[s], inner[s]) << "word " << s;
      }
      if (s >= inner.size()) {
        EXPECT_EQ(got[s], 0u) << "word " << s;
      }
    }
  }
}

TEST(TileMessage, PositionsFromLOnNeverMatter) {
  // k = 2112, r = 128: L = 2048, E = 16; bytes 2048..2111 never enter an accumulator.
  std::mt19937_64 rng(6);
  const uint64_t k = 2112, r = 128, L = k - k % r;
  ASSERT_EQ(L, 2048u);
  auto a = random_rows(rng, 4, k), ea = random_rows(rng, 4, k);
  auto b = random_rows(rng, 8, k), eb = random_rows(rng, 8, k);
  const TileMessage base = run_default(a, b, ea, eb, L, r);
  EXPECT_EQ(base, reference(a, b, ea, eb, L, r));
  // Inverting all bits changes every byte from L on, in both matrices and both noises, so none of
  // them can be read unnoticed.
  for (auto* rows : {&a, &ea, &b, &eb})
    for (auto& row : *rows)
      for (std::size_t t = L; t < k; ++t) row[t] = int8_t(~row[t]);
  for (SimdLevel k2 : kernels()) EXPECT_EQ(run(a, b, ea, eb, L, r, k2), base);
  // A byte below L does matter.
  a[0][L - 1] = int8_t(a[0][L - 1] ^ 0x55);
  // Position 2047 belongs to step 16, so this change can reach only word 15.
  EXPECT_NE(run_default(a, b, ea, eb, L, r), base);
}

TEST(TileMessage, ZeroStepIsAPureRotation) {
  // Step 1 fills positions 0..15 at random; steps 2..16 add nothing; step 17 adds the
  // negation of step 1 (A negated, B the same), so every accumulator is 0 after it.
  const uint64_t r = 16, steps = 17, L = r * steps;
  std::mt19937_64 rng(8);
  // Values stay within -64 .. 64 so that the negation below fits in int8_t, which -128 would not.
  Rows a = random_rows(rng, 4, L, -64, 64), b = random_rows(rng, 8, L, -64, 64);
  // Zero noise keeps the products exact negatives of each other; a nonzero noise would be added to
  // both A and its negation and spoil the cancellation.
  const Rows ea = filled(4, L, 0), eb = filled(8, L, 0);
  for (auto& row : a) {
    // Zeros in A alone make the products of steps 2 to 16 vanish, so B may stay random there.
    for (std::size_t t = r; t < 16 * r; ++t) row[t] = 0;
    for (std::size_t t = 0; t < r; ++t) row[16 * r + t] = int8_t(-row[t]);
  }
  for (auto& row : b)
    for (std::size_t t = 0; t < r; ++t) row[16 * r + t] = row[t];
  std::vector<uint32_t> inner;
  const TileMessage want = reference(a, b, ea, eb, L, r, &inner);
  ASSERT_EQ(inner.back(), 0u);
  // Without a nonzero first hash the rotation checks below would hold for an all-zero message too.
  ASSERT_NE(inner.front(), 0u);
  for (SimdLevel k : kernels()) {
    const TileMessage got = run(a, b, ea, eb, L, r, k);
    EXPECT_EQ(got, want);
    // Word 0 holds the hash of step 1, and step 17 rotates it and XORs in 0. Words 1 to 15 each
    // take one of steps 2 to 16, whose accumulators still stand as step 1 left them.
    EXPECT_EQ(got[0], std::rotl(inner.front(), 13));
    for (std::size_t s = 1; s < 16; ++s) EXPECT_EQ(got[s], inner.front());
  }
}

TEST(TileMessage, EmptySidesOnlyRotate) {
  const Rows none;
  const Rows b = filled(4, 64, 3);
  // No A strips means no accumulators, so each of the four steps XORs 0 into a word that is
  // already 0. The noise is empty as well, since strip and noise counts must match.
  const TileMessage m = run_default(none, b, none, b, 64, 16);
  for (uint32_t w : m) EXPECT_EQ(w, 0u);
}

TEST(TileMessage, MisuseIsAnInternalFault) {
  // Each faulty call below breaks one rule and keeps the others: matrices serve as their own noise
  // so that counts and lengths agree, and short_b is a single byte short of L = 64.
  const Rows a = filled(2, 64, 1), b = filled(4, 64, 1), short_b = filled(4, 63, 1);
  const Rows three = filled(3, 64, 1);
  EXPECT_THROW(run_default(a, b, a, b, 64, 0), tvx::InternalFault);        // r = 0
  EXPECT_THROW(run_default(a, b, a, b, 64, 48), tvx::InternalFault);       // L % r != 0
  EXPECT_THROW(run_default(a, b, three, b, 64, 16), tvx::InternalFault);   // noise count
  EXPECT_THROW(run_default(a, b, a, three, 64, 16), tvx::InternalFault);   // noise count
  EXPECT_THROW(run_default(a, short_b, a, b, 64, 16), tvx::InternalFault); // short strip
  EXPECT_THROW(run_default(a, b, a, short_b, 64, 16), tvx::InternalFault); // short noise
  // Rank 8 divides L, so only the AVX2 kernel's need for a multiple of 16 is broken. The same rank
  // succeeds on the portable kernel below.
  if (tvx::cpu_supports(SimdLevel::kAvx2)) {
    EXPECT_THROW(run(a, b, a, b, 64, 8, SimdLevel::kAvx2), tvx::InternalFault);
  }
  // The portable kernel takes any rank.
  std::mt19937_64 rng(11);
  const Rows ra = random_rows(rng, 2, 64), rea = random_rows(rng, 2, 64);
  const Rows rb = random_rows(rng, 4, 64), reb = random_rows(rng, 4, 64);
  EXPECT_EQ(run(ra, rb, rea, reb, 64, 8, SimdLevel::kPortable),
            reference(ra, rb, rea, reb, 64, 8));
}

}  // namespace
