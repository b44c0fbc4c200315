// tvx_fuzz_seeds <dir>: writes the starting corpus of every fuzz target into <dir>/<target>/,
// from the genuine seed proofs. Nothing here is committed; scripts/fuzz runs it before fuzzing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proof_writer.h"
#include "seed_proofs.h"
#include "verify/proof_decoding.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes le(uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// The smallest decodable proof: four dimensions, eight empty lists, two roots, no MoE data.
Bytes empty_proof() {
  tvx::PlainProof p;
  return tvx::test::encode_proof(p);
}

void proof_corpora(const fs::path& root) {
  const std::vector<tvx::fuzz::SeedProof> seeds = tvx::fuzz::seed_proofs();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const tvx::fuzz::SeedProof& seed = seeds[i];
    const tvx::PlainProof proof = *tvx::decode_plain_proof(seed.bytes);
    const Bytes v1 = tvx::test::encode_proof_v1(proof);
    write(root / "decode", seed.name, seed.bytes);
    write(root / "decode", seed.name + "_v1", v1);

    // verify: version 1 with the easy target, version 3 with the header's own difficulty,
    // and version 2 with the header taken from the input.
    write(root / "verify", seed.name + "_v1_easy", concat({{0x10}, seed.bytes}));
    write(root / "verify", seed.name + "_v3_hard", concat({{0x02}, v1}));
    const BlockHeaderParams header = tvx::fuzz::seed_header();
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    write(root / "verify", seed.name + "_header",
          concat({{0x15}, Bytes(h, h + sizeof(header)), seed.bytes}));

    // proof_fields: the seed unchanged under each version, in the legacy layout, against the
    // real difficulty, and with one edit of each kind.
    const auto s = uint8_t(i);
    write(root / "proof_fields", seed.name + "_v1", {s, 0x00});
    write(root / "proof_fields", seed.name + "_v3", {s, 0x02});
    write(root / "proof_fields", seed.name + "_legacy", {s, 0x05});
    write(root / "proof_fields", seed.name + "_hard", {s, 0x08});
    for (uint8_t op = 0; op < 8; ++op) {
      write(root / "proof_fields", seed.name + "_op" + std::to_string(op),
            {s, 0x01, op, 1, 2, 3, 4, 5, 6, 7, 8});
    }
  }
  write(root / "decode", "empty_lists", empty_proof());
  write(root / "verify", "empty_lists", concat({{0x11}, empty_proof()}));
}

// job: the builder's shapes in the job fuzzer's input form, tile at the first origins.
void job_corpus(const fs::path& dir) {
  for (const tvx::fuzz::SeedShape& s : tvx::fuzz::seed_shapes()) {
    const tvx::PatternBytes rows = tvx::to_bytes(s.rows);
    const tvx::PatternBytes cols = tvx::to_bytes(s.cols);
    const Bytes shape = concat({Bytes(rows.begin(), rows.end()), Bytes(cols.begin(), cols.end()),
                                le(s.k - 1, 2), le(s.noise_rank - 1, 2),
                                {uint8_t(s.m - 1 - s.rows.max_index()),
                                 uint8_t(s.n - 1 - s.cols.max_index()), 0, 0}});
    write(dir, std::string(s.name) + "_v1", concat({shape, {0}}));
    write(dir, std::string(s.name) + "_v3_hard_legacy", concat({shape, {0x0E}}));
    // One A value just outside the range.
    write(dir, std::string(s.name) + "_value_65", concat({shape, {0x00, 0x00, 0x10, 0x00, 0x41}}));
  }
}

void pattern_corpus(const fs::path& dir) {
  // Compact forms and lists from the documented cases; offset 0 unless noted.
  write(dir, "consecutive_4", {0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  write(dir, "two_levels", {0, 3, 2, 1, 0, 0, 4, 0, 0, 1, 1, 1, 9, 1, 1, 1});
  write(dir, "three_levels", {0, 1, 1, 1, 1, 1, 32, 0, 0, 1, 3, 1, 11, 1, 3, 1});
  write(dir, "not_periodic", {0, 0, 0, 0, 0, 0, 3, 0, 0, 1, 2});
  write(dir, "broken_stride", {0, 3, 0, 1, 0, 0, 0, 0, 0, 2, 1, 2});
  write(dir, "period_too_long", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
}

void target_corpus(const fs::path& dir) {
  const Bytes hash_2_248 = concat({Bytes(31, 0), {0x01}});
  write(dir, "bitcoin_genesis", concat({le(0x1d00ffff, 4), le(32768, 8), Bytes(32, 0xFF)}));
  write(dir, "sign_bit", concat({le(0x04923456, 4), le(1, 8), Bytes(32, 0)}));
  write(dir, "exponent_34", concat({le(0x22123456, 4), le(256 * 65536, 8), hash_2_248}));
  write(dir, "easy", concat({le(0x207fffff, 4), le(~uint64_t(0), 8), Bytes(32, 0x7F)}));
  write(dir, "zero_work", concat({le(0x2100ffff, 4), le(0, 8), hash_2_248}));
}

// pack: call scripts (pack_fuzzer.cpp) on the base configuration.
void pack_corpus(const fs::path& dir) {
  const Bytes job = {1, 1, 0, 1};              // create_job for the configuration, kept
  const Bytes submit = {2, 1, 0, 1, 1, 1};     // the kept ticket
  const Bytes poll = {3, 1, 1};
  const Bytes pop = {4, 3, 1};                 // 160 bytes of room
  write(dir, "empty", {});
  write(dir, "job_submit_poll_pop", concat({job, submit, poll, pop}));
  write(dir, "export_rows", {6, 0, 0, 9, 0});
  write(dir, "export_witness", concat({job, submit, poll, {6, 1, 0, 5, 0}}));
  write(dir, "rebuild", {5, 0, 1, 1});
  write(dir, "device_info", {7, 1});
  // Columns 0, 2 (stride 2) as two columns, then a job on it.
  write(dir, "configure_pattern",
        concat({{0, 1, 15, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, job}));
  write(dir, "second_device", concat({{8, 0, 0, 0, 0}, job, {7, 1}}));
  // The second device allocation from now on fails; then a configuration.
  write(dir, "failed_allocation", concat({{10, 0, 1, 0, 0, 0, 1}, job}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  proof_corpora(root);
  job_corpus(root / "job");
  pattern_corpus(root / "pattern");
  target_corpus(root / "target");
  pack_corpus(root / "pack");
  return 0;
}
