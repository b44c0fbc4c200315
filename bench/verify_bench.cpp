// Latency of complete verifications through the exported verifier, on one thread and with the
// worker pool, against the floor of the same work: the batched BLAKE3 compressions the
// verification needs (its opened chunks, the parents on their paths, the noise blocks) plus the
// tile product. The verifier library shares this process's worker pool, so a global_control
// here limits its loops too. Throughput: threads verifying the medium proof side by side, each
// in a loop on its own core with the pool held to one thread, as a node's peers' proofs
// arrive; `scaling` is the rate over threads times the rate of one thread alone.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/generated_input.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "core/blake3_batch.h"
#include "core/chunk_tree.h"
#include "core/job_key.h"
#include "core/tile_message.h"

namespace {

using namespace tvx;
using host::Tile;
using Clock = std::chrono::steady_clock;

// Every tile's value meets this target, so each run goes through every check.
constexpr uint32_t kEasyBits = 0x2100ffff;

struct Shape {
  const char* name;
  uint32_t m, n, k;
  uint16_t noise_rank;
  std::vector<uint32_t> rows, cols;  // pattern indices from 0
  Tile tile;
};

std::vector<uint32_t> run(uint32_t count, uint32_t stride = 1) {
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = i * stride;
  return out;
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      {"small", 64, 64, 1024, 32, run(2), run(16), {32, 16}},
      {"medium", 64, 64, 8192, 256, run(8), run(8), {8, 16}},
      // The largest admissible work: 16 x 16 cells of full 64 KiB rows, rows spread apart.
      {"largest", 64, 48, 65536, 1024, run(16, 2), run(16), {33, 16}},
  };
  return s;
}

// Internal nodes of the split tree over [a, b) whose range holds an opened chunk.
uint64_t parents_on_paths(uint64_t a, uint64_t b, const std::vector<uint64_t>& opened) {
  const auto it = std::lower_bound(opened.begin(), opened.end(), a / b3::kChunkLen);
  if (it == opened.end() || *it >= b / b3::kChunkLen || b - a == b3::kChunkLen) return 0;
  const uint64_t c = subtree_split(a, b);
  return 1 + parents_on_paths(a, c, opened) + parents_on_paths(c, b, opened);
}

// A shape's proof and the inputs of its floor.
struct Prepared {
  host::GeneratedMatrices matrices;
  BlockHeaderParams header{};
  PlainProof built;
  std::vector<uint8_t> proof;
  uint64_t dot_product_length = 0;
  uint16_t noise_rank = 0;

  std::vector<b3::ChunkInput> chunks;
  std::vector<b3::ParentInput> parents;
  std::vector<uint8_t> parent_blocks;
  std::vector<b3::Block> noise_blocks;
  b3::Bytes32 noise_key{};
  std::vector<StripView> a_strips, bt_strips;
  std::vector<b3::Bytes32> out;
};

void add_chunks(Prepared& p, const MatrixMerkleProof& mp, const b3::Words8& key) {
  for (std::size_t i = 0; i < mp.merkle_proof.leaves.size(); ++i) {
    p.chunks.push_back({.bytes = mp.merkle_proof.leaves[i].data(),
                        .counter = mp.merkle_proof.leaf_indices[i],
                        .key = key,
                        .flags = b3::kKeyedHash});
  }
}

uint64_t parents_of(const MatrixMerkleProof& mp) {
  return parents_on_paths(0, mp.merkle_proof.num_leaves * b3::kChunkLen,
                          mp.merkle_proof.leaf_indices);
}

void run_floor(Prepared& p) {
  b3::chunk_cvs(p.chunks, std::span(p.out).first(p.chunks.size()));
  b3::parent_cvs(p.parents, std::span(p.out).first(p.parents.size()));
  b3::keyed_block_hashes(p.noise_key, p.noise_blocks,
                         std::span(p.out).first(p.noise_blocks.size()));
  // The matrix rows stand in for their noise: the product costs the same.
  benchmark::DoNotOptimize(tile_message(p.a_strips, p.bt_strips, p.a_strips, p.bt_strips,
                                        p.dot_product_length, p.noise_rank));
}

// The fastest of several timed batches, per run: the floor with its data in the caches.
double measure_floor(Prepared& p) {
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    int runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
      run_floor(p);
      ++runs;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.02);
    best = std::min(best, elapsed / runs);
  }
  return best;
}

Prepared& prepared(std::size_t index) {
  static std::map<std::size_t, std::unique_ptr<Prepared>> cache;
  auto& slot = cache[index];
  if (slot) return *slot;
  const Shape& s = shapes()[index];
  slot = std::make_unique<Prepared>();
  Prepared& p = *slot;
  p.matrices = host::generated_matrices(1, 0, s.m, s.n, s.k);
  p.header.version = 0x20000000;
  p.header.time = 1700000000;
  p.header.bits = 0x1d00ffff;
  const host::Job job{.header = p.header,
                         .config = {.rows_pattern = *decompose(s.rows),
                                    .cols_pattern = *decompose(s.cols),
                                    .k = s.k,
                                    .noise_rank = s.noise_rank,
                                    .moe = std::nullopt},
                         .m = s.m,
                         .n = s.n,
                         .a = p.matrices.a,
                         .bt = p.matrices.bt,
                         .moe = std::nullopt};
  auto built = host::build_plain_proof(job, s.tile);
  if (!built) throw std::runtime_error(built.error().message());
  p.proof = *host::write_plain_proof(*built, host::ProofLayout::kCurrent);
  p.dot_product_length = s.k - s.k % s.noise_rank;
  p.noise_rank = s.noise_rank;

  // The floor's inputs; the chunk inputs point into the proof's leaves.
  p.built = std::move(*built);
  const PlainProof& proof = p.built;
  const b3::Words8 key = b3::words_from_bytes(job_key(job.header, job.config));
  add_chunks(p, proof.a_proof, key);
  add_chunks(p, proof.bt_proof, key);
  const uint64_t parents = parents_of(proof.a_proof) + parents_of(proof.bt_proof);
  p.parent_blocks.assign(parents * b3::kBlockLen, 0x5a);
  for (uint64_t i = 0; i < parents; ++i) {
    p.parents.push_back(
        {.block = p.parent_blocks.data() + i * b3::kBlockLen, .key = key, .flags = b3::kKeyedHash});
  }
  // Column pairs of both matrices, factor rows of the tile's rows and columns, the jackpot.
  const std::size_t tile_rows = s.rows.size(), tile_cols = s.cols.size();
  const std::size_t noise = 2 * ((s.k + 7) / 8) + (tile_rows + tile_cols) * s.noise_rank / 32 + 1;
  p.noise_blocks.assign(noise, b3::Block{});
  p.noise_key = b3::bytes_from_words(key);
  for (std::size_t i = 0; i < tile_rows; ++i) {
    p.a_strips.push_back(
        std::span<const int8_t>(p.matrices.a).subspan((s.tile.t_rows + s.rows[i]) * s.k, s.k));
  }
  for (std::size_t j = 0; j < tile_cols; ++j) {
    p.bt_strips.push_back(
        std::span<const int8_t>(p.matrices.bt).subspan((s.tile.t_cols + s.cols[j]) * s.k, s.k));
  }
  p.out.resize(std::max({p.chunks.size(), p.parents.size(), p.noise_blocks.size()}));
  return p;
}

const host::LoadedVerifier& verifier() {
  static const host::LoadedVerifier v = host::LoadedVerifier::must_open(TVX_PROOF_VERIFY_LIBRARY);
  return v;
}

// Whether a verification refused its proof: the run then fails.
bool refused = false;

// The floor is measured just before and just after the verifications, and the faster of the
// two is taken, so both see the same machine and the ratio errs on the high side.
void verify_bench(benchmark::State& state, std::size_t shape, bool one_thread) {
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  Prepared& p = prepared(shape);
  host::Verdict verdict;
  double floor_seconds = measure_floor(p);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    verdict = verifier().verify(p.header, p.proof, 1, kEasyBits);
  }
  const double per_run =
      std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
  floor_seconds = std::min(floor_seconds, measure_floor(p));
  if (!verdict.accepted()) {
    refused = true;
    state.SkipWithError(("NOT ACCEPTED: " + verdict.message).c_str());
    return;
  }
  state.SetLabel("Accepted");
  state.counters["proof_bytes"] = double(p.proof.size());
  state.counters["floor_us"] = floor_seconds * 1e6;
  state.counters["ratio"] = per_run / floor_seconds;
}

// Verifications per second of one thread alone, from the throughput run of one thread.
double one_thread_rate = 0;

void throughput_bench(benchmark::State& state, std::size_t shape) {
  // Each thread's verifications run on that thread alone: n threads are n cores of work.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const Prepared& p = prepared(shape);  // made in main, before any thread runs
  host::Verdict verdict;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) verdict = verifier().verify(p.header, p.proof, 1, kEasyBits);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!verdict.accepted()) {
    refused = true;
    state.SkipWithError(("NOT ACCEPTED: " + verdict.message).c_str());
    return;
  }
  // Summed over the threads: the rate of all of them together.
  state.counters["verifications_per_s"] = double(state.iterations()) / seconds;
  // The last run of one thread is its longest, and the one reported.
  if (state.threads() == 1) one_thread_rate = double(state.iterations()) / seconds;
  if (one_thread_rate > 0) {
    state.counters["scaling"] =
        double(state.iterations()) / seconds / (state.threads() * one_thread_rate);
  }
}

void floor_bench(benchmark::State& state, std::size_t shape) {
  Prepared& p = prepared(shape);
  for (auto _ : state) run_floor(p);
  state.counters["chunks"] = double(p.chunks.size());
  state.counters["parents"] = double(p.parents.size());
  state.counters["noise_blocks"] = double(p.noise_blocks.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t i = 0; i < shapes().size(); ++i) {
    const std::string name = shapes()[i].name;
    benchmark::RegisterBenchmark(("verify/" + name + "/one_thread").c_str(), verify_bench, i, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("verify/" + name + "/pool").c_str(), verify_bench, i, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor_bench, i)
        ->Unit(benchmark::kMicrosecond);
  }
  const std::size_t medium = std::size_t(
      std::find_if(shapes().begin(), shapes().end(),
                   [](const Shape& s) { return std::string(s.name) == "medium"; }) -
      shapes().begin());
  prepared(medium);
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  auto* throughput = benchmark::RegisterBenchmark("throughput/medium", throughput_bench, medium);
  for (const int threads : {1, 2, 4, 8}) {
    if (threads < cores) throughput->Threads(threads);
  }
  throughput->Threads(cores)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return refused ? 1 : 0;
}
