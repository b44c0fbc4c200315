// The Blake program on its own: the walk that derives it and its evaluation, on the largest
// admissible tile (16 A rows and 16 B^T rows of 64 KiB, every byte a strip byte) and on the same
// tile with prefixes a chunk short of the rows' ends, whose last chunks mix strip and proof
// blocks. Evaluation runs on one thread, with the worker pool, and one node after another; the
// checking pass that orders the nodes for the batched evaluation is timed on its own too.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/chunk_tree.h"
#include "verify/blake_program.h"
#include "verify/blake_schedule.h"

namespace {

using namespace tvx;

struct Shape {
  const char* name;
  uint64_t m, n, k, prefix;
  uint32_t first_row, row_step, first_col;
};

// 64 x 48 rows of 64 KiB; the tile's rows every other row from 33, its columns 16..31.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      {"largest", 64, 48, 65536, 65536, 33, 2, 16},
      {"short_prefix", 64, 48, 65536, 65536 - 256, 33, 2, 16},
  };
  return s;
}

constexpr uint32_t kTileRows = 16;

struct Stream {
  std::vector<uint8_t> padded;
  std::vector<uint32_t> rows;
};

Stream make_stream(uint64_t rows, uint64_t k, uint32_t first, uint32_t step, uint32_t seed) {
  Stream s;
  s.padded.resize(leaf_count(rows * k) * b3::kChunkLen);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < rows * k; i += 8) {
    const uint64_t v = rng();
    for (std::size_t j = 0; j < 8; ++j) s.padded[i + j] = uint8_t(v >> (8 * j));
  }
  for (uint32_t i = 0; i < kTileRows; ++i) s.rows.push_back(first + i * step);
  return s;
}

b3::Bytes32 bench_key() {
  b3::Bytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(7 * i + 1);
  return key;
}

BlakeProgram walk(const Shape& s, const Stream& a, const Stream& b) {
  BlakeProgram p;
  p.a_strip_count = a.rows.size();
  p.b_strip_count = b.rows.size();
  append_stream_walk(p, a.padded.size(), {a.rows, s.k, s.prefix}, ProofSource::A,
                     &BlakeNode::is_hash_a);
  append_stream_walk(p, b.padded.size(), {b.rows, s.k, s.prefix}, ProofSource::B,
                     &BlakeNode::is_hash_b);
  return p;
}

// A shape's streams, its program and the genuine inputs the program reads.
struct Prepared {
  Stream a, b;
  BlakeProgram program;
  std::vector<Strip> a_strips, b_strips;
  std::vector<std::array<uint8_t, 64>> blocks;
  std::vector<b3::Bytes32> cvs;
  b3::Bytes32 hash_a{}, hash_b{};
};

std::vector<Strip> strips_of(const Stream& s, uint64_t k, uint64_t prefix) {
  std::vector<Strip> out;
  for (uint32_t r : s.rows) {
    out.push_back(Strip::view_of(std::span(s.padded).subspan(r * k, prefix)));
  }
  return out;
}

Prepared& prepared(std::size_t index) {
  static std::map<std::size_t, std::unique_ptr<Prepared>> cache;
  auto& slot = cache[index];
  if (slot) return *slot;
  const Shape& s = shapes()[index];
  slot = std::make_unique<Prepared>();
  Prepared& p = *slot;
  p.a = make_stream(s.m, s.k, s.first_row, s.row_step, 1);
  p.b = make_stream(s.n, s.k, s.first_col, 1, 2);
  p.program = walk(s, p.a, p.b);
  p.a_strips = strips_of(p.a, s.k, s.prefix);
  p.b_strips = strips_of(p.b, s.k, s.prefix);
  auto source = [&](ProofSource src) -> const std::vector<uint8_t>& {
    return src == ProofSource::A ? p.a.padded : p.b.padded;
  };
  for (const BlockRequest& r : p.program.block_requests) {
    std::array<uint8_t, 64> block;
    std::copy_n(source(r.source).begin() + r.offset, 64, block.begin());
    p.blocks.push_back(block);
  }
  const TreeKey key = TreeKey::keyed(bench_key());
  for (const CvRequest& r : p.program.cv_requests) {
    p.cvs.push_back(range_cv(key, source(r.source), r.start, r.end));
  }
  p.hash_a = commit(key, p.a.padded);
  p.hash_b = commit(key, p.b.padded);
  return p;
}

void walk_bench(benchmark::State& state, std::size_t shape) {
  Prepared& p = prepared(shape);
  for (auto _ : state) benchmark::DoNotOptimize(walk(shapes()[shape], p.a, p.b));
  state.counters["nodes"] = double(p.program.node_count());
}

// The pass that checks every node and sorts them into chunk chains and levels, on one thread,
// the chains left unhashed.
void schedule_bench(benchmark::State& state, std::size_t shape) {
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  Prepared& p = prepared(shape);
  const StripSet strips{p.a_strips, p.b_strips, {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        blake_detail::schedule(p.program, strips, p.blocks, p.cvs));
  }
}

enum class Mode { kOneThread, kPool, kSerial };

void evaluate_bench(benchmark::State& state, std::size_t shape, Mode mode) {
  std::optional<tbb::global_control> limit;
  if (mode == Mode::kOneThread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  Prepared& p = prepared(shape);
  const StripSet strips{p.a_strips, p.b_strips, {}};
  bool genuine = false;
  for (auto _ : state) {
    const auto roots =
        mode == Mode::kSerial
            ? evaluate_serial(p.program, bench_key(), strips, p.blocks, p.cvs, std::nullopt)
            : evaluate(p.program, bench_key(), strips, p.blocks, p.cvs, std::nullopt);
    genuine = roots && roots->hash_a == p.hash_a && roots->hash_b == p.hash_b;
  }
  state.SetLabel(genuine ? "commitments recomputed" : "WRONG COMMITMENTS");
  state.counters["nodes"] = double(p.program.node_count());
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t i = 0; i < shapes().size(); ++i) {
    const std::string name = shapes()[i].name;
    benchmark::RegisterBenchmark(("walk/" + name).c_str(), walk_bench, i)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("schedule/" + name).c_str(), schedule_bench, i)
        ->Unit(benchmark::kMicrosecond);
    const std::pair<const char*, Mode> modes[] = {
        {"one_thread", Mode::kOneThread}, {"pool", Mode::kPool}, {"serial", Mode::kSerial}};
    for (const auto& [label, mode] : modes) {
      benchmark::RegisterBenchmark(("evaluate/" + name + "/" + label).c_str(), evaluate_bench, i,
                                   mode)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
