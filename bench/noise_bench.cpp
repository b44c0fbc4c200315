// The verifier's noise derivation for its largest proof: the column pairs of one matrix and the
// factor rows of a tile's sixteen rows, on one thread (a global_control of 1) and with the
// worker pool, next to the keyed block hashes each of them needs, the floor they approach.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <optional>
#include <string>
#include <vector>

#include "core/blake3_batch.h"
#include "core/noise.h"

namespace {

using namespace tvx;

constexpr uint32_t kK = 65536;
constexpr uint16_t kRank = 1024;
constexpr std::size_t kTileRows = 16;

const b3::Bytes32 kKey = {7, 1, 2, 3};

// Tile rows spread apart, as the verifier's largest proof picks them.
std::vector<uint64_t> tile_rows() {
  std::vector<uint64_t> rows;
  for (std::size_t i = 0; i < kTileRows; ++i) rows.push_back(33 + 2 * i);
  return rows;
}

std::optional<tbb::global_control> thread_limit(bool one_thread) {
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  return limit;
}

void pairs(benchmark::State& state, bool one_thread) {
  const auto limit = thread_limit(one_thread);
  for (auto _ : state) benchmark::DoNotOptimize(column_pairs(kKey, kANoiseLabel, kRank, kK));
}

void factors(benchmark::State& state, bool one_thread) {
  const auto limit = thread_limit(one_thread);
  const std::vector<uint64_t> rows = tile_rows();
  for (auto _ : state) benchmark::DoNotOptimize(factor_rows(kKey, kANoiseLabel, kRank, rows));
}

// The compressions alone, in one call on the calling thread.
void block_hashes(benchmark::State& state, std::size_t blocks) {
  const std::vector<b3::Block> messages(blocks);
  std::vector<b3::Bytes32> digests(blocks);
  for (auto _ : state) {
    b3::keyed_block_hashes(kKey, messages, digests);
    benchmark::DoNotOptimize(digests.data());
    benchmark::ClobberMemory();
  }
}

const int kRegistered = [] {
  for (bool one : {true, false}) {
    const std::string suffix = one ? "/one_thread" : "/pool";
    benchmark::RegisterBenchmark(("column_pairs/largest" + suffix).c_str(), pairs, one)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("factor_rows/largest" + suffix).c_str(), factors, one)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("block_hashes/pairs_largest", block_hashes, kK / 8)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("block_hashes/factor_rows_largest", block_hashes,
                               kTileRows * kRank / 32)
      ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
