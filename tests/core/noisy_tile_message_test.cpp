// The noisy tile message against the tile message over materialised noise strips: every
// kernel, every split of rows, positions and steps the kernels and the pool make, and the
// faults of the two-stage form. Under it, each kernel's noisy fill against the noise itself.
#include "core/noisy_tile_message.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/fault.h"
#include "core/noise.h"
#include "core/noise_blocks.h"
#include "core/cpu_kernels/kernel_ops.h"

namespace {

using tvx::ColumnPair;
using tvx::FactorRows;
using tvx::StripView;
using tvx::SimdLevel;
using tvx::TileMessage;

using Rows = std::vector<std::vector<int8_t>>;

struct Side {
  Rows strips;
  FactorRows factors;
  std::vector<ColumnPair> pairs;
};

struct Range {
  int lo, hi;
};
constexpr Range kAnyByte{-128, 127};
// What the verifier admits: strips in [-64, 64], factors in [-32, 31].
constexpr Range kStripRange{-64, 64}, kFactorRange{-32, 31};

Side random_side(std::mt19937_64& rng, std::size_t rows, std::size_t len, uint32_t rank,
                 std::size_t pair_count, Range strip, Range factor) {
  std::uniform_int_distribution<int> sv(strip.lo, strip.hi), fv(factor.lo, factor.hi);
  std::uniform_int_distribution<uint32_t> index(0, rank - 1);
  Side s{.strips = Rows(rows, std::vector<int8_t>(len)),
         .factors = {.rank = rank, .values = std::vector<int8_t>(rows * rank)},
         .pairs = std::vector<ColumnPair>(pair_count)};
  for (auto& row : s.strips)
    for (auto& v : row) v = int8_t(sv(rng));
  for (auto& v : s.factors.values) v = int8_t(fv(rng));
  for (auto& p : s.pairs) p = {index(rng), index(rng)};
  return s;
}

std::vector<StripView> views(const Rows& rows) {
  std::vector<StripView> out;
  for (const auto& r : rows) out.emplace_back(r.data(), r.size());
  return out;
}

// The two-stage form: noise strips, then the tile message over them.
TileMessage reference(const Side& a, const Side& bt, uint64_t L, uint64_t r) {
  const std::vector<int8_t> ea = tvx::noise_strips(a.factors, a.pairs);
  const std::vector<int8_t> eb = tvx::noise_strips(bt.factors, bt.pairs);
  std::vector<StripView> na, nb;
  for (std::size_t i = 0; i < a.factors.count(); ++i)
    na.emplace_back(ea.data() + i * a.pairs.size(), a.pairs.size());
  for (std::size_t i = 0; i < bt.factors.count(); ++i)
    nb.emplace_back(eb.data() + i * bt.pairs.size(), bt.pairs.size());
  return tvx::tile_message(views(a.strips), views(bt.strips), na, nb, L, r);
}

TileMessage fused(const Side& a, const Side& bt, uint64_t L, uint64_t r) {
  return tvx::noisy_tile_message(views(a.strips), views(bt.strips), {a.factors, a.pairs},
                                 {bt.factors, bt.pairs}, L, r);
}

TileMessage fused(const Side& a, const Side& bt, uint64_t L, uint64_t r, SimdLevel kernel) {
  return tvx::noisy_tile_message(views(a.strips), views(bt.strips), {a.factors, a.pairs},
                                 {bt.factors, bt.pairs}, L, r, kernel);
}

std::vector<SimdLevel> kernels_for(uint64_t r) {
  std::vector<SimdLevel> out{SimdLevel::kPortable};
  if (r % 8 == 0 && tvx::cpu_supports(SimdLevel::kSse2))
    out.push_back(SimdLevel::kSse2);
  for (SimdLevel k : {SimdLevel::kAvx2, SimdLevel::kAvxVnni, SimdLevel::kAvx512})
    if (r % 16 == 0 && tvx::cpu_supports(k)) out.push_back(k);
  return out;
}

struct Shape {
  std::size_t h, w;
  uint64_t r, steps;
  uint32_t rank;      // of the factors; may differ from r
  std::size_t extra;  // strips and pairs this much longer than L
};

// Rows around the group of sixteen and the kernels' 2 x 4 blocks; positions around the SIMD
// blocks of 16 and 32; chunks holding several steps, one step, or a piece of one.
const Shape kShapes[] = {
    {16, 16, 1024, 4, 1024, 0},  // r above one chunk: steps in pieces
    {16, 16, 32, 40, 32, 17},    // many steps to a chunk
    {1, 1, 16, 3, 64, 0},        {3, 5, 48, 5, 48, 9},   {17, 15, 64, 6, 100, 0},
    {2, 128, 32, 3, 32, 0},      {128, 2, 64, 2, 64, 0}, {33, 7, 16, 1, 16, 0},
    {6, 40, 96, 3, 1024, 5},     {16, 16, 512, 1, 512, 0},   {8, 8, 256, 3, 256, 0},
    {16, 9, 128, 2, 200, 7},
    // Ranks only the portable and SSE2 kernels take.
    {5, 3, 8, 11, 8, 0},         {4, 4, 1, 37, 2, 0},    {3, 6, 7, 20, 30, 3},
    {18, 14, 24, 4, 24, 1},
};

TEST(NoisyTileMessage, MatchesTheMaterialisedNoiseOnEveryKernel) {
  std::mt19937_64 rng(2024);
  for (const Range& strip : {kAnyByte, kStripRange}) {
    for (const Shape& s : kShapes) {
      const uint64_t L = s.r * s.steps;
      const Range factor = strip.hi == 127 ? kAnyByte : kFactorRange;
      const Side a = random_side(rng, s.h, L + s.extra, s.rank, L + s.extra, strip, factor);
      const Side bt = random_side(rng, s.w, L + s.extra, s.rank, L + s.extra, strip, factor);
      const TileMessage want = reference(a, bt, L, s.r);
      for (SimdLevel k : kernels_for(s.r)) {
        SCOPED_TRACE(::testing::Message() << "kernel " << int(k) << " h=" << s.h << " w=" << s.w
                                          << " r=" << s.r << " steps=" << s.steps
                                          << " strip hi=" << strip.hi);
        EXPECT_EQ(fused(a, bt, L, s.r, k), want);
      }
      EXPECT_EQ(fused(a, bt, L, s.r), want);
    }
  }
}

// Lengths ending in every tail of the kernels (blocks of 32 and 16, single positions), row
// counts across a group, indices past 16 bits and values at the ends of int8. Nothing past
// the n positions of the count rows may be written.
TEST(NoisyFill, EveryKernelWritesStripPlusNoiseAndNothingElse) {
  constexpr std::size_t kStride = 112, kMaxN = 100;
  constexpr int16_t kUntouched = 0x7777;
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 80, 96, 100};
  std::mt19937_64 rng(77);
  std::uniform_int_distribution<int> pick(0, 3);
  const auto extreme_or = [&](int8_t v) {
    const int p = pick(rng);
    return p == 0 ? int8_t(-128) : p == 1 ? int8_t(127) : v;
  };
  // Ranks on both sides of each table size of the lookup fills (16, 32, 64, 128, 256
  // factors); every group size, across the narrow transpose of up to eight rows.
  for (uint32_t rank : {1u, 16u, 17u, 31u, 32u, 33u, 37u, 64u, 65u, 128u, 129u, 200u, 256u,
                        257u, 70000u}) {
    for (std::size_t count = 1; count <= tvx::noise_blocks::kGroupRows; ++count) {
      Side s = random_side(rng, count, kMaxN, rank, kMaxN, kAnyByte, kAnyByte);
      for (auto& row : s.strips)
        for (auto& v : row) v = extreme_or(v);
      for (auto& v : s.factors.values) v = extreme_or(v);
      s.pairs[kMaxN - 1] = {rank - 1, 0};  // the last entry of the transposed factors
      const tvx::noise_blocks::GroupFactors group =
          tvx::noise_blocks::group_factors(s.factors, 0, count);
      const int8_t* xs[tvx::noise_blocks::kGroupRows];
      for (std::size_t i = 0; i < count; ++i) xs[i] = s.strips[i].data();
      for (SimdLevel k : kernels_for(16)) {
        const tvx::cpu_kernels::KernelOps& ops = tvx::cpu_kernels::kernel_ops(k);
        for (std::size_t n : lengths) {
          std::vector<int16_t> dst(tvx::noise_blocks::kGroupRows * kStride, kUntouched);
          EXPECT_TRUE(
              ops.noisy_fill(dst.data(), kStride, xs, count, group.view(), s.pairs.data(), n));
          std::size_t wrong = 0, first = dst.size();
          for (std::size_t q = 0; q < dst.size(); ++q) {
            const std::size_t i = q / kStride, t = q % kStride;
            int16_t want = kUntouched;
            if (i < count && t < n) {
              const auto fi = s.factors.row(i);
              want = int16_t(s.strips[i][t] + int8_t(fi[s.pairs[t].x] - fi[s.pairs[t].y]));
            }
            if (dst[q] != want && wrong++ == 0) first = q;
          }
          EXPECT_EQ(wrong, 0u) << "kernel " << int(k) << " rank " << rank << " count " << count
                               << " n " << n << ": first at row " << first / kStride
                               << ", position " << first % kStride;
        }
      }
    }
  }
}

// One index at or beyond the rank, first, last or in the middle of the n positions, on
// either side of each table size, in groups of each transpose width: every kernel refuses
// the fill without reading past the factors (the sanitizer run sees any such read).
TEST(NoisyFill, AnIndexAtOrBeyondTheRankIsRefusedByEveryKernel) {
  constexpr std::size_t kStride = 208;
  std::mt19937_64 rng(78);
  for (uint32_t rank : {1u, 20u, 32u, 37u, 64u, 100u, 129u, 256u, 70000u}) {
    for (std::size_t count : {3u, 6u, 9u}) {
      for (std::size_t n : {1u, 31u, 32u, 63u, 64u, 65u, 200u}) {
        for (std::size_t at : {std::size_t(0), n / 2, n - 1}) {
          for (uint32_t bad : {rank, rank + 1, 255u, 256u, 300u, 0x10000u + 3, UINT32_MAX}) {
            if (bad < rank) continue;
            Side s = random_side(rng, count, n, rank, n, kAnyByte, kAnyByte);
            (at % 2 ? s.pairs[at].y : s.pairs[at].x) = bad;
            const tvx::noise_blocks::GroupFactors group =
                tvx::noise_blocks::group_factors(s.factors, 0, count);
            const int8_t* xs[tvx::noise_blocks::kGroupRows];
            for (std::size_t i = 0; i < count; ++i) xs[i] = s.strips[i].data();
            std::vector<int16_t> dst(count * kStride);
            for (SimdLevel k : kernels_for(16)) {
              EXPECT_FALSE(tvx::cpu_kernels::kernel_ops(k).noisy_fill(
                  dst.data(), kStride, xs, count, group.view(), s.pairs.data(), n))
                  << "kernel " << int(k) << " rank " << rank << " count " << count << " n "
                  << n << " at " << at << " index " << bad;
            }
          }
        }
      }
    }
  }
}

TEST(NoisyTileMessage, ExtremeValuesWrapLikeTheNoiseStrips) {
  // Factors -128 and 127 make noise that wraps in int8 (127 - -128 = 255 -> -1); strips of
  // -128 and 127 with it reach the ends of the int16 range the kernels use.
  const uint64_t r = 1024, L = 65536;
  std::mt19937_64 rng(7);
  std::bernoulli_distribution coin;
  const auto extreme = [&](std::size_t rows, bool mixed) {
    Side s = random_side(rng, rows, L, 64, L, kAnyByte, kAnyByte);
    for (auto& row : s.strips)
      for (auto& v : row) v = mixed && coin(rng) ? int8_t(127) : int8_t(-128);
    for (auto& v : s.factors.values) v = mixed && coin(rng) ? int8_t(127) : int8_t(-128);
    return s;
  };
  for (bool mixed : {false, true}) {
    const Side a = extreme(16, mixed), bt = extreme(16, mixed);
    const TileMessage want = reference(a, bt, L, r);
    for (SimdLevel k : kernels_for(r)) EXPECT_EQ(fused(a, bt, L, r, k), want) << int(k);
  }
}

TEST(NoisyTileMessage, PoolAndOneThreadAgree) {
  // Shapes large enough to be cut into ranges of steps on the pool.
  const Shape shapes[] = {{16, 16, 1024, 64, 1024, 0}, {16, 16, 32, 2048, 32, 0},
                          {2, 128, 256, 48, 256, 0},   {16, 16, 32, 17, 32, 0}};
  std::mt19937_64 rng(31);
  for (const Shape& s : shapes) {
    const uint64_t L = s.r * s.steps;
    const Side a = random_side(rng, s.h, L, s.rank, L, kStripRange, kFactorRange);
    const Side bt = random_side(rng, s.w, L, s.rank, L, kStripRange, kFactorRange);
    const TileMessage want = reference(a, bt, L, s.r);
    const TileMessage pool = fused(a, bt, L, s.r);
    TileMessage one{};
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = fused(a, bt, L, s.r);
    }
    EXPECT_EQ(pool, want) << "r=" << s.r << " steps=" << s.steps;
    EXPECT_EQ(one, want) << "r=" << s.r << " steps=" << s.steps;
  }
}

TEST(NoisyTileMessage, AnEmptySideOnlyRotates) {
  std::mt19937_64 rng(5);
  const Side none = random_side(rng, 0, 64, 32, 64, kAnyByte, kAnyByte);
  const Side four = random_side(rng, 4, 64, 32, 64, kAnyByte, kAnyByte);
  for (const auto& [a, bt] : {std::pair(&none, &four), std::pair(&four, &none)}) {
    EXPECT_EQ(fused(*a, *bt, 64, 16), reference(*a, *bt, 64, 16));
    EXPECT_EQ(fused(*a, *bt, 64, 16), TileMessage{});
  }
}

// Each misuse faults as the two-stage form does, with the same text.
TEST(NoisyTileMessage, MisuseFaultsLikeTheTwoStageForm) {
  std::mt19937_64 rng(9);
  const Side base_a = random_side(rng, 2, 64, 32, 64, kAnyByte, kAnyByte);
  const Side base_bt = random_side(rng, 4, 64, 32, 64, kAnyByte, kAnyByte);
  struct Case {
    const char* what;
    std::function<void(Side& a, Side& bt)> change;
    uint64_t L, r;
  };
  const Case cases[] = {
      {"A pair beyond the rank", [](Side& a, Side&) { a.pairs[63].y = 32; }, 64, 16},
      {"B^T pair beyond the rank", [](Side&, Side& bt) { bt.pairs[5].x = 40; }, 64, 16},
      {"both: A first", [](Side& a, Side& bt) { a.pairs[9].x = 33, bt.pairs[0].x = 34; }, 64,
       16},
      {"r = 0", [](Side&, Side&) {}, 64, 0},
      {"L not a multiple of r", [](Side&, Side&) {}, 64, 48},
      {"A factor row missing",
       [](Side& a, Side&) { a.factors.values.resize(a.factors.values.size() - 32); }, 64, 16},
      {"B^T factor row extra",
       [](Side&, Side& bt) { bt.factors.values.resize(bt.factors.values.size() + 32); }, 64,
       16},
      {"short A strip", [](Side& a, Side&) { a.strips[1].pop_back(); }, 64, 16},
      {"short B^T strip", [](Side&, Side& bt) { bt.strips[3].pop_back(); }, 64, 16},
      {"A pairs fewer than L", [](Side& a, Side&) { a.pairs.pop_back(); }, 64, 16},
      {"B^T pairs fewer than L", [](Side&, Side& bt) { bt.pairs.resize(48); }, 64, 16},
      // A bad pair outranks every other fault, wherever it lies.
      {"a bad pair and r = 0", [](Side& a, Side&) { a.pairs[3].x = 32; }, 64, 0},
      {"a bad pair and a short strip",
       [](Side& a, Side& bt) { bt.pairs[40].y = 99, a.strips[0].resize(10); }, 64, 16},
      {"a bad B^T pair below L, a bad A pair past it",
       [](Side& a, Side& bt) { bt.pairs[2].y = 32, a.pairs.push_back({0, 32}); }, 64, 16},
      {"a bad A pair past L alone", [](Side& a, Side&) { a.pairs.push_back({77, 0}); }, 64, 16},
      {"a bad pair, no steps", [](Side& a, Side&) { a.pairs[0].y = 32; }, 0, 16},
  };
  const auto text_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const tvx::InternalFault& e) {
      return e.what();
    }
    return "no fault";
  };
  for (const Case& c : cases) {
    Side a = base_a, bt = base_bt;
    c.change(a, bt);
    const std::string want = text_of([&] { reference(a, bt, c.L, c.r); });
    EXPECT_NE(want, "no fault") << c.what;
    EXPECT_EQ(text_of([&] { fused(a, bt, c.L, c.r); }), want) << c.what;
  }
  if (tvx::cpu_supports(SimdLevel::kAvx2)) {
    EXPECT_THROW(fused(base_a, base_bt, 64, 8, SimdLevel::kAvx2), tvx::InternalFault);
  }

  // A bad pair deep in a tile cut into ranges on the pool, and on one thread.
  const uint64_t r = 32, L = 65536;
  const Side a = random_side(rng, 16, L, 32, L, kStripRange, kFactorRange);
  Side bt = random_side(rng, 16, L, 32, L, kStripRange, kFactorRange);
  bt.pairs[60001].x = 32;
  const std::string want = text_of([&] { reference(a, bt, L, r); });
  EXPECT_NE(want, "no fault");
  EXPECT_EQ(text_of([&] { fused(a, bt, L, r); }), want);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(text_of([&] { fused(a, bt, L, r); }), want);
}

}  // namespace
