/*
 * Builds the benchmarks' inputs on demand and keeps them for the life of the process. A shape from
 * the fixed table sizes the generated matrices, which go with a header and patterns into a job;
 * the proof built for the shape's tile is kept both as an object and as serialized bytes. Shapes,
 * proofs and the loaded library live in function-local statics, so the references handed out stay
 * valid between calls.
 */
#include "bench_proofs.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/pattern.h"
#include "host/proof_writer.h"

namespace tvx::bench {

namespace {

// Multiples of stride from 0: run(16, 2) gives 0, 2, up to 30.
std::vector<uint32_t> run(uint32_t count, uint32_t stride = 1) {
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = i * stride;
  return out;
}

}  // namespace

const std::vector<Shape>& shapes() {
  // Tile offset plus last pattern index must stay inside the matrix: for largest, row 33 + 30 = 63
  // of 64.
  static const std::vector<Shape> s = {
      {"small", 64, 64, 1024, 32, run(2), run(16), {32, 16}},
      {"medium", 64, 64, 8192, 256, run(8), run(8), {8, 16}},
      // The largest admissible work: 16 x 16 cells of full 64 KiB rows, rows spread apart.
      {"largest", 64, 48, 65536, 1024, run(16, 2), run(16), {33, 16}},
  };
  return s;
}

std::size_t shape_index(const char* name) {
  for (std::size_t i = 0; i < shapes().size(); ++i) {
    if (std::string(shapes()[i].name) == name) return i;
  }
  throw std::invalid_argument(std::string("no benchmark shape ") + name);
}

const BenchProof& bench_proof(std::size_t index) {
  // Throughput threads look their proof up side by side.
  static std::mutex guard;
  // Held through the whole build, so a second caller waits for the finished proof instead of
  // building its own.
  const std::lock_guard<std::mutex> hold(guard);
  static std::map<std::size_t, std::unique_ptr<BenchProof>> cache;
  auto& slot = cache[index];
  if (slot) return *slot;
  const Shape& s = shapes().at(index);
  auto p = std::make_unique<BenchProof>();
  p->shape = &s;
  p->matrices = host::generated_matrices(1, 0, s.m, s.n, s.k);
  p->header.version = 0x20000000;
  p->header.time = 1700000000;
  p->header.bits = 0x1d00ffff;
  const host::Job job{.header = p->header,
                      .config = {.rows_pattern = *decompose(s.rows),
                                 .cols_pattern = *decompose(s.cols),
                                 .k = s.k,
                                 .noise_rank = s.noise_rank,
                                 .moe = std::nullopt},
                      .m = s.m,
                      .n = s.n,
                      .a = p->matrices.a,
                      .bt = p->matrices.bt,
                      .moe = std::nullopt};
  auto built = host::build_plain_proof(job, s.tile);
  if (!built) throw std::runtime_error(built.error().message());
  // Serialize before the move below empties built.
  p->bytes = *host::write_plain_proof(*built, host::ProofLayout::kCurrent);
  p->built = std::move(*built);
  // Stored only once complete: a build that throws leaves the slot null, and the next call tries
  // again.
  slot = std::move(p);
  return *slot;
}

const host::LoadedVerifier& verifier() {
  static const host::LoadedVerifier v = host::LoadedVerifier::must_open(TVX_PROOF_VERIFY_LIBRARY);
  return v;
}

}  // namespace tvx::bench
