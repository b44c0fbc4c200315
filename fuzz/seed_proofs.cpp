/*
 * Builds the encoded proofs that fuzzing starts from. Each entry of kShapes becomes generated
 * matrices, a job and the proof of one tile; the sample mixture-of-experts jobs follow in the same
 * list. All are built for the header from seed_header, and a shape that fails to build throws
 * instead of being skipped. Each call builds the whole list again, so a caller that needs it
 * repeatedly should keep the result.
 */
#include "seed_proofs.h"

#include <cctype>
#include <stdexcept>

#include "host/generated_input.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "core/pattern.h"
#include "moe_proof_builder.h"
#include "moe_sample_jobs.h"
#include "proof_writer.h"

namespace tvx::fuzz {

namespace {

// Order matters: a shape's place picks its matrices through work_index, and scripts choose a seed
// by number, so inserting or moving a shape changes what saved scripts start from.
const SeedShape kShapes[] = {
    {"tile_4x8", 8, 8, 1024, 32, {1, 4, 4, 1, 4, 1}, {1, 8, 8, 1, 8, 1}},
    {"strided_rows_with_tails", 16, 8, 2112, 128, {2, 4, 8, 1, 8, 1}, {1, 8, 8, 1, 8, 1}},
    {"three_level_rows", 64, 4, 1024, 64, {1, 2, 4, 2, 16, 2}, {1, 4, 4, 1, 4, 1}},
    {"tile_16x16", 16, 16, 1024, 32, {1, 16, 16, 1, 16, 1}, {1, 16, 16, 1, 16, 1}},
    {"two_chunk_rows", 4, 18, 2048, 128, {1, 2, 2, 1, 2, 1}, {1, 16, 16, 1, 16, 1}},
};

[[noreturn]] void broken_seed(const SeedShape& s, const std::string& why) {
  throw std::runtime_error(std::string("seed ") + s.name + ": " + why);
}

}  // namespace

std::span<const SeedShape> seed_shapes() { return kShapes; }

// The values must be the same on each call: proofs are built for one result, and the header of an
// accepted proof is compared bytewise with another.
BlockHeaderParams seed_header() {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = uint8_t(0x11 * (i % 7) + i);
    h.merkle_root[i] = uint8_t(0xF0 - 3 * i);
  }
  h.time = 1717171717;
  h.bits = 0x1d00ffff;
  return h;
}

std::vector<SeedProof> seed_proofs() {
  std::vector<SeedProof> seeds;
  uint32_t work_index = 0;
  for (const SeedShape& s : kShapes) {
    const host::GeneratedMatrices matrices =
        host::generated_matrices(7, work_index++, s.m, s.n, s.k);
    host::Job job;
    job.header = seed_header();
    job.config.rows_pattern = s.rows;
    job.config.cols_pattern = s.cols;
    job.config.k = s.k;
    job.config.noise_rank = s.noise_rank;
    job.m = s.m;
    job.n = s.n;
    job.a = matrices.a;
    job.bt = matrices.bt;
    // The last origins: tiles away from the matrices' start.
    const std::vector<uint32_t> rows = tile_origins(s.rows, s.m);
    const std::vector<uint32_t> cols = tile_origins(s.cols, s.n);
    if (rows.empty() || cols.empty()) broken_seed(s, "no tile fits");
    auto proof = host::build_plain_proof(job, {rows.back(), cols.back()});
    if (!proof) broken_seed(s, proof.error().message());
    auto bytes = host::write_plain_proof(*proof, host::ProofLayout::kCurrent);
    if (!bytes) broken_seed(s, bytes.error().message());
    seeds.push_back({s.name, std::move(*bytes)});
  }
  for (const test::MoECase& c : test::sample_moe_cases()) {
    std::string name = "moe_" + c.name;
    // The cast keeps negative char values out of isalnum, where they are undefined; a case named
    // "a/b" gives "moe_a_b".
    for (char& ch : name) ch = std::isalnum(uint8_t(ch)) ? ch : '_';
    seeds.push_back({name,
                     test::encode_proof(test::build_moe_proof(c.job, c.tile, seed_header()).proof)});
  }
  return seeds;
}

}  // namespace tvx::fuzz
