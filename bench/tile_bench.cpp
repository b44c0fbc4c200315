// The verifier's noise and tile product: noise strips then the tile message over them,
// against the noisy tile message that makes the noise where it is used; and the column pairs
// both forms start from. One thread (a global_control of 1) and the worker pool. The fills
// alone, chunk by chunk as the walk makes them, show what making the noise costs over reading
// materialised noise.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/noise.h"
#include "core/noise_blocks.h"
#include "core/noisy_tile_message.h"
#include "core/cpu_kernels/kernel_ops.h"
#include "core/tile_message.h"

namespace {

using namespace tvx;

struct Shape {
  const char* name;
  std::size_t rows, cols;
  uint32_t k;
  uint16_t rank;
};

// The verifier benchmark's tiles.
const Shape kShapes[] = {{"small", 2, 16, 1024, 32},
                         {"medium", 8, 8, 8192, 256},
                         {"largest", 16, 16, 65536, 1024}};

struct Side {
  std::vector<std::vector<int8_t>> strips;
  std::vector<StripView> views;
  FactorRows factors;
  std::vector<ColumnPair> pairs;
};

Side make_side(const b3::Bytes32& key, const b3::Bytes32& label, std::size_t rows,
               const Shape& s, std::mt19937_64& rng) {
  Side side;
  std::uniform_int_distribution<int> value(-64, 64);
  std::vector<uint64_t> numbers;
  for (std::size_t i = 0; i < rows; ++i) {
    side.strips.emplace_back(s.k);
    for (auto& v : side.strips.back()) v = int8_t(value(rng));
    numbers.push_back(3 * i + 1);
  }
  for (const auto& strip : side.strips) side.views.push_back(strip);
  side.factors = factor_rows(key, label, s.rank, numbers);
  side.pairs = column_pairs(key, label, s.rank, s.k);
  return side;
}

struct Inputs {
  Side a, bt;
  uint64_t L;
};

// Made once per shape, at its first run.
const Inputs& inputs(const Shape& s) {
  static std::map<std::string, std::unique_ptr<Inputs>> made;
  auto& slot = made[s.name];
  if (!slot) {
    std::mt19937_64 rng(s.k);
    b3::Bytes32 key{};
    key[0] = 7;
    slot = std::make_unique<Inputs>(Inputs{make_side(key, kANoiseLabel, s.rows, s, rng),
                                           make_side(key, kBtNoiseLabel, s.cols, s, rng),
                                           s.k - s.k % s.rank});
  }
  return *slot;
}

std::optional<tbb::global_control> thread_limit(bool one_thread) {
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  return limit;
}

std::vector<StripView> noise_views(const std::vector<int8_t>& noise, std::size_t rows,
                                   std::size_t k) {
  std::vector<StripView> out;
  for (std::size_t i = 0; i < rows; ++i) out.emplace_back(noise.data() + i * k, k);
  return out;
}

void two_stage(benchmark::State& state, const Shape& s, bool one_thread) {
  const Inputs& in = inputs(s);
  const auto limit = thread_limit(one_thread);
  for (auto _ : state) {
    const std::vector<int8_t> ea = noise_strips(in.a.factors, in.a.pairs);
    const std::vector<int8_t> eb = noise_strips(in.bt.factors, in.bt.pairs);
    benchmark::DoNotOptimize(tile_message(in.a.views, in.bt.views,
                                          noise_views(ea, s.rows, s.k),
                                          noise_views(eb, s.cols, s.k), in.L, s.rank));
  }
}

void fused(benchmark::State& state, const Shape& s, bool one_thread) {
  const Inputs& in = inputs(s);
  const auto limit = thread_limit(one_thread);
  for (auto _ : state) {
    benchmark::DoNotOptimize(noisy_tile_message(in.a.views, in.bt.views,
                                                {in.a.factors, in.a.pairs},
                                                {in.bt.factors, in.bt.pairs}, in.L, s.rank));
  }
}

void pairs(benchmark::State& state, const Shape& s, bool one_thread) {
  const auto limit = thread_limit(one_thread);
  const b3::Bytes32 key{};
  for (auto _ : state) benchmark::DoNotOptimize(column_pairs(key, kANoiseLabel, s.rank, s.k));
}

// Positions per row of one chunk of the largest tile (32 rows in 32 KiB of int16).
constexpr std::size_t kChunk = 512;

// Each chunk of positions below L in turn, filled by fill(start, row storage).
template <class Fill>
void fill_chunks(benchmark::State& state, const Shape& s, uint64_t L, const Fill& fill) {
  const auto seg = cpu_kernels::aligned_zeroed<int16_t>((s.rows + s.cols) * kChunk);
  for (auto _ : state) {
    for (uint64_t start = 0; start + kChunk <= L; start += kChunk) {
      fill(start, seg.get());
      benchmark::DoNotOptimize(seg.get());
      benchmark::ClobberMemory();
    }
  }
}

// Both sides' rows of the largest tile, chunk by chunk, from strips and noise strips.
void plain_fill(benchmark::State& state, const Shape& s) {
  const Inputs& in = inputs(s);
  const auto& ops = cpu_kernels::kernel_ops(tile_kernel_for(s.rank));
  const std::vector<int8_t> ea = noise_strips(in.a.factors, in.a.pairs);
  const std::vector<int8_t> eb = noise_strips(in.bt.factors, in.bt.pairs);
  fill_chunks(state, s, in.L, [&](uint64_t start, int16_t* row) {
    for (const auto& [side, e, rows] :
         {std::tuple(&in.a, &ea, s.rows), std::tuple(&in.bt, &eb, s.cols)}) {
      for (std::size_t i = 0; i < rows; ++i, row += kChunk)
        ops.fill(row, side->strips[i].data() + start, e->data() + i * s.k + start, kChunk);
    }
  });
}

// The same rows with the noise made from the factors on the fly (one group of rows a side),
// by the kernels of `level`.
void noisy_fill(benchmark::State& state, const Shape& s, SimdLevel level) {
  if (!cpu_supports(level)) return state.SkipWithError("level not on this CPU");
  const Inputs& in = inputs(s);
  const auto& ops = cpu_kernels::kernel_ops(level);
  const noise_blocks::GroupFactors fa = noise_blocks::group_factors(in.a.factors, 0, s.rows);
  const noise_blocks::GroupFactors fb = noise_blocks::group_factors(in.bt.factors, 0, s.cols);
  fill_chunks(state, s, in.L, [&](uint64_t start, int16_t* row) {
    for (const auto& [side, f, rows] :
         {std::tuple(&in.a, &fa, s.rows), std::tuple(&in.bt, &fb, s.cols)}) {
      const int8_t* xs[noise_blocks::kGroupRows];
      for (std::size_t i = 0; i < rows; ++i) xs[i] = side->strips[i].data() + start;
      ops.noisy_fill(row, kChunk, xs, rows, f->view(), side->pairs.data() + start, kChunk);
      row += rows * kChunk;
    }
  });
}

const int kRegistered = [] {
  for (const Shape& s : kShapes) {
    const std::string name = s.name;
    benchmark::RegisterBenchmark(("plain_fill/" + name).c_str(), plain_fill, s)
        ->Unit(benchmark::kMicrosecond);
    for (const auto& [level, level_name] :
         {std::pair(SimdLevel::kAvx2, "avx2"), std::pair(SimdLevel::kAvx512, "avx512")}) {
      benchmark::RegisterBenchmark(("noisy_fill/" + name + "/" + level_name).c_str(), noisy_fill,
                                   s, level)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const Shape& s : kShapes) {
    for (bool one : {true, false}) {
      const std::string suffix = std::string(s.name) + (one ? "/one_thread" : "/pool");
      benchmark::RegisterBenchmark(("two_stage/" + suffix).c_str(), two_stage, s, one)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("fused/" + suffix).c_str(), fused, s, one)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("column_pairs/" + suffix).c_str(), pairs, s, one)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
