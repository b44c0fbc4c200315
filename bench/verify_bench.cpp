// Latency of complete verifications through the exported verifier, on one thread and with the
// worker pool (floor_bench sets them against the physical floor). The verifier library shares
// this process's worker pool, so a global_control here limits its loops too. Throughput:
// threads verifying the medium proof side by side, each in a loop on its own core with the
// pool held to one thread, as a node's peers' proofs arrive; `scaling` is the rate over
// threads times the rate of one thread alone. `allocations` and `allocated_bytes`: what one
// verification asks of the global allocator, on every thread, counted by the tests' allocation
// watch after the timed loop.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "allocation_watch.h"
#include "proofs/bench_proofs.h"

namespace {

using namespace tvx;
using bench::bench_proof;
using bench::BenchProof;
using bench::kEasyBits;
using bench::verifier;
using Clock = std::chrono::steady_clock;

// Whether a verification refused its proof: the run then fails.
bool refused = false;

void verify_bench(benchmark::State& state, std::size_t shape, bool one_thread) {
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  const BenchProof& p = bench_proof(shape);
  host::Verdict verdict;
  for (auto _ : state) verdict = verifier().verify(p.header, p.bytes, 1, kEasyBits);
  if (!verdict.accepted()) {
    refused = true;
    state.SkipWithError(("NOT ACCEPTED: " + verdict.message).c_str());
    return;
  }
  state.SetLabel("Accepted");
  state.counters["proof_bytes"] = double(p.bytes.size());
  const test::AllocationWatch watch(0, test::AllocationWatch::Threads::all);
  verdict = verifier().verify(p.header, p.bytes, 1, kEasyBits);
  state.counters["allocations"] = double(watch.count());
  state.counters["allocated_bytes"] = double(watch.bytes());
}

// Verifications per second of one thread alone, from the throughput run of one thread.
double one_thread_rate = 0;

void throughput_bench(benchmark::State& state, std::size_t shape) {
  // Each thread's verifications run on that thread alone: n threads are n cores of work.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const BenchProof& p = bench_proof(shape);  // made in main, before any thread runs
  host::Verdict verdict;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) verdict = verifier().verify(p.header, p.bytes, 1, kEasyBits);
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

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t i = 0; i < bench::shapes().size(); ++i) {
    const std::string name = bench::shapes()[i].name;
    benchmark::RegisterBenchmark(("verify/" + name + "/one_thread").c_str(), verify_bench, i, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("verify/" + name + "/pool").c_str(), verify_bench, i, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  const std::size_t medium = bench::shape_index("medium");
  bench_proof(medium);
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
