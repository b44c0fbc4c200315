// tvx_proof_bounds [case...]: crafted worst-case proofs, each verified once in a child process,
// with the answer, the wall time of the call and the peak resident memory the call added on top
// of the process that holds the input. A child runs under an 8 GiB address-space limit and a
// five-minute alarm, so a case that would take the machine down ends as a reported failure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/pattern.h"
#include "core/sibling_order.h"
#include "proof_writer.h"
#include "seed_proofs.h"
#include "tvx/proof_verify.h"
#include "verify/proof_decoding.h"

namespace {

using tvx::PlainProof;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kMaxProof = TVX_VERIFY_MAX_PROOF_LEN;
constexpr uint64_t kLeafWire = 8 + tvx::b3::kChunkLen;  // a leaf on the wire

struct Crafted {
  Bytes bytes;
  uint32_t cert_version = 2;
};

struct Case {
  const char* name;
  const char* what;
  std::function<Crafted()> make;
};

uint64_t chunks_of(uint64_t bytes) { return (bytes + 1023) / 1024; }

PlainProof seed(std::size_t i) { return *tvx::decode_plain_proof(tvx::fuzz::seed_proofs()[i].bytes); }

// A proof of the given shape whose lists are filled in by the case.
PlainProof shape(uint64_t m, uint64_t n, uint64_t k, uint64_t noise_rank) {
  PlainProof p;
  p.m = m;
  p.n = n;
  p.k = k;
  p.noise_rank = noise_rank;
  p.a_proof.merkle_proof.num_leaves = chunks_of(m * k);
  p.bt_proof.merkle_proof.num_leaves = chunks_of(n * k);
  return p;
}

tvx::b3::Bytes32 value(uint64_t i) {
  tvx::b3::Bytes32 v{};
  for (int b = 0; b < 8; ++b) v[b] = uint8_t(i >> (8 * b));
  return v;
}

// Opens the chunks that hold the first `prefix` bytes of each row (rows of k bytes), all zero.
void open_rows(tvx::MerkleProof& proof, const std::vector<uint64_t>& rows, uint64_t k,
               uint64_t prefix) {
  for (uint64_t row : rows) {
    for (uint64_t c = row * k / 1024; c <= (row * k + prefix - 1) / 1024; ++c) {
      if (!proof.leaf_indices.empty() && proof.leaf_indices.back() >= c) continue;
      proof.leaf_indices.push_back(c);
      proof.leaves.push_back({});
    }
  }
}

// A valid pattern of 2^20 indices: runs of 256, each level with a gap, below 2^22.
const tvx::PeriodicPattern kMillionRows{1, 256, 512, 256, 262144, 16};

std::vector<uint64_t> indices(const tvx::PeriodicPattern& p, uint64_t offset = 0) {
  std::vector<uint64_t> out;
  for (uint32_t i : tvx::expand(p)) out.push_back(offset + i);
  return out;
}

// ---- The cases -----------------------------------------------------------------------------

// A genuine proof whose A membership proof carries leaves up to the size limit: leaves past the
// leaf indices pair with no chunk number, so the proof stays valid.
PlainProof padded_to_limit(PlainProof p) {
  const uint64_t base = tvx::test::encode_proof(p).size();
  p.a_proof.merkle_proof.leaves.resize(p.a_proof.merkle_proof.leaves.size() +
                                       (kMaxProof - base) / kLeafWire);
  return p;
}

Crafted largest_leaves_list() { return {tvx::test::encode_proof(padded_to_limit(seed(0)))}; }

Crafted largest_leaves_list_v1() { return {tvx::test::encode_proof_v1(padded_to_limit(seed(0)))}; }

// The same leaves, each opened at its own chunk number beyond the stream.
Crafted largest_opened_set() {
  PlainProof p = padded_to_limit(seed(0));
  tvx::MerkleProof& a = p.a_proof.merkle_proof;
  a.leaves.resize(a.leaves.size() - a.leaves.size() / 128);  // room for the indices
  while (a.leaf_indices.size() < a.leaves.size()) a.leaf_indices.push_back(1000000 + a.leaf_indices.size());
  return {tvx::test::encode_proof(p)};
}

// Decoding runs to the last byte twice (current layout, then the legacy retry) and fails.
Crafted undecodable_at_the_end() {
  Bytes bytes = tvx::test::encode_proof_v1(padded_to_limit(seed(0)));
  bytes.pop_back();
  return {bytes};
}

// 0, 1, ..., a - 2 and then a jump: every divisor of a is a period candidate that holds until
// the last index. a = 7207200 has 432 divisors.
Crafted decompose_worst_case() {
  const uint64_t a = 7207200;
  PlainProof p = shape(a + 1000, 2, 1024, 32);
  for (uint64_t i = 0; i + 1 < a; ++i) p.a_proof.row_indices.push_back(i);
  p.a_proof.row_indices.push_back(a + 999);
  p.bt_proof.row_indices = {0, 1};
  return {tvx::test::encode_proof(p)};
}

// k = 2^32 - 1 and a rank of 1: every row's 4 GiB is a strip, so the Blake program of 2^20
// rows would hold 2^46 compressions. No leaves: the strips cannot be extracted.
Crafted astronomic_program() {
  PlainProof p = shape(kMillionRows.max_index() + 1, 8, 0xFFFFFFFF, 1);
  p.a_proof.row_indices = indices(kMillionRows);
  p.bt_proof.row_indices = indices({1, 8, 8, 1, 8, 1});
  return {tvx::test::encode_proof(p)};
}

// As above with B^T rows far beyond n: the program's B^T walk has no byte to recompute, an
// internal fault.
Crafted astronomic_program_then_fault() {
  PlainProof p = shape(kMillionRows.max_index() + 1, 8, 0xFFFFFFFF, 1);
  p.a_proof.row_indices = indices(kMillionRows);
  p.bt_proof.row_indices = indices({1, 8, 8, 1, 8, 1}, uint64_t(1) << 31);
  return {tvx::test::encode_proof(p)};
}

// The widest program that still reaches evaluation: 32768 rows of one chunk each, spread over
// a 2^24-chunk tree, every leaf present and a sibling for every subtree the walk requests.
Crafted widest_program() {
  PlainProof p = shape(uint64_t(1) << 24, 4, 1024, 32);
  p.a_proof.row_indices = indices({256, 256, 131072, 128, 1 << 24, 1});
  p.bt_proof.row_indices = {0, 1};
  for (tvx::MatrixMerkleProof* mp : {&p.a_proof, &p.bt_proof}) {
    tvx::MerkleProof& proof = mp->merkle_proof;
    open_rows(proof, mp->row_indices, 1024, 1024);
    const uint64_t padded = proof.num_leaves * 1024;
    const auto positions = tvx::sibling_positions(proof.leaf_indices, proof.num_leaves, padded);
    for (std::size_t i = 0; i < positions.size(); ++i) proof.siblings.push_back(value(i));
  }
  return {tvx::test::encode_proof(p)};
}

// A proof over 2^32 - 1 rows of 64 KiB that opens row 0 of A and of B^T.
PlainProof one_opened_row() {
  PlainProof p = shape(0xFFFFFFFF, 1, 65536, 32);
  p.a_proof.row_indices = {0};
  p.bt_proof.row_indices = {0};
  open_rows(p.a_proof.merkle_proof, {0}, 65536, 65536);
  open_rows(p.bt_proof.merkle_proof, {0}, 65536, 65536);
  return p;
}

// One opened row, and four million further leaf indices spread over a 2^38-chunk tree with a
// million siblings: the canonical order of every index's siblings is far longer than the map
// that pairs them.
Crafted sibling_order_of_many_indices() {
  PlainProof p = one_opened_row();
  tvx::MerkleProof& a = p.a_proof.merkle_proof;
  for (uint64_t j = 1; j <= 4000000; ++j) a.leaf_indices.push_back(64 + j * 65536);
  for (uint64_t j = 0; j < 1000000; ++j) a.siblings.push_back(value(j));
  return {tvx::test::encode_proof(p)};
}

// The same with the further indices past 2^60, each even for 31 levels before the first
// sibling it needs lies beyond 2^64 bytes: the order is worked out that far, then faults.
Crafted sibling_order_ending_in_a_fault() {
  PlainProof p = one_opened_row();
  tvx::MerkleProof& a = p.a_proof.merkle_proof;
  for (uint64_t j = 1; j <= 7000000; ++j) a.leaf_indices.push_back(uint64_t(1) << 60 | j << 31);
  a.siblings.push_back(value(0));
  return {tvx::test::encode_proof(p)};
}

// Experts: one A row named 2^20 times (the inner indices are a valid pattern), its strip of
// 64 KiB present once; every routing strip the tile reads is present.
Crafted repeated_expert_rows() {
  const uint64_t h = kMillionRows.max_index() + 1;
  PlainProof p = shape(h, 4, 65536, 32);
  tvx::MoEProofParams moe;
  moe.e = 2;
  moe.top_k = 1;
  moe.expert_idx = 0;
  moe.routing_end_offsets = {uint32_t(h), uint32_t(h)};
  moe.a_inner_indices = indices(kMillionRows);
  moe.routing_proof.num_leaves = chunks_of(4 * h);
  for (uint64_t c = 0; c < moe.routing_proof.num_leaves; ++c) {
    moe.routing_proof.leaf_indices.push_back(c);
    moe.routing_proof.leaves.push_back({});
  }
  p.a_proof.row_indices.assign(moe.a_inner_indices.size(), 0);
  p.bt_proof.row_indices = {0, 1};
  p.bt_proof.merkle_proof.num_leaves = chunks_of(2 * 4 * 65536);
  open_rows(p.a_proof.merkle_proof, {0}, 65536, 65536);
  open_rows(p.bt_proof.merkle_proof, p.bt_proof.row_indices, 65536, 65536);
  p.moe = moe;
  return {tvx::test::encode_proof(p)};
}

// Experts: 32768 inner positions 256 apart, the most a valid pattern spreads over the routing
// table, so the routing walk reaches as many chunks as it can; no routing leaf is open.
Crafted widest_routing_walk() {
  const uint64_t m = uint64_t(1) << 24;
  PlainProof p = shape(m, 4, 1024, 32);
  tvx::MoEProofParams moe;
  moe.e = 2;
  moe.top_k = 1;
  moe.routing_end_offsets = {uint32_t(m), uint32_t(m)};
  moe.a_inner_indices = indices({256, 256, 131072, 128, 1 << 24, 1});
  moe.routing_proof.num_leaves = chunks_of(4 * m);
  p.a_proof.row_indices.assign(moe.a_inner_indices.size(), 0);
  p.bt_proof.row_indices = {0, 1};
  p.bt_proof.merkle_proof.num_leaves = chunks_of(2 * 4 * 1024);
  p.moe = moe;
  return {tvx::test::encode_proof(p)};
}

const Case kCases[] = {
    {"largest_leaves_list", "genuine 4x8 proof padded with unpaired leaves to 64 MiB",
     largest_leaves_list},
    {"largest_leaves_list_v1", "the same in the legacy layout (decoded by the retry)",
     largest_leaves_list_v1},
    {"largest_opened_set", "64 MiB of leaves, each opened at its own chunk", largest_opened_set},
    {"undecodable_at_the_end", "64 MiB that fail to decode at the last byte, twice",
     undecodable_at_the_end},
    {"decompose_worst_case", "7207200 rows, periodic up to the last one", decompose_worst_case},
    {"astronomic_program", "2^20 rows of 4 GiB strips, no leaves", astronomic_program},
    {"astronomic_program_then_fault", "the same with B^T rows beyond n",
     astronomic_program_then_fault},
    {"widest_program", "32768 one-chunk rows over a 2^24-chunk tree, all siblings",
     widest_program},
    {"sibling_order_of_many_indices", "4M leaf indices over 2^38 chunks, 1M siblings",
     sibling_order_of_many_indices},
    {"sibling_order_ending_in_a_fault", "7M leaf indices past 2^60, 31 levels to a fault",
     sibling_order_ending_in_a_fault},
    {"repeated_expert_rows", "experts: one 64 KiB A row named 2^20 times", repeated_expert_rows},
    {"widest_routing_walk", "experts: 32768 inner positions 256 apart", widest_routing_walk},
};

// ---- Measurement ---------------------------------------------------------------------------

uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

struct Report {
  uint32_t status;
  double seconds;
  uint64_t input_bytes;
  uint64_t baseline_kib;
  uint64_t peak_kib;
  char message[TVX_VERIFY_MESSAGE_LEN];
};

// In the child: build the input, reset the peak to what the process holds now, verify once.
Report measure(const Case& c) {
  Report r{};
  const Crafted crafted = c.make();
  std::ofstream("/proc/self/clear_refs") << "5";
  r.baseline_kib = status_kib("VmRSS:");
  r.input_bytes = crafted.bytes.size();
  const BlockHeaderParams header = tvx::fuzz::seed_header();
  const auto start = std::chrono::steady_clock::now();
  r.status = verify_plain_proof_ffi(&header, crafted.bytes.data(), crafted.bytes.size(),
                                    crafted.cert_version, tvx::fuzz::kEasyBits, r.message);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = status_kib("VmHWM:");
  return r;
}

void run(const Case& c) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const rlimit limit{uint64_t(8) << 30, uint64_t(8) << 30};
    setrlimit(RLIMIT_AS, &limit);
    alarm(300);
    const Report r = measure(c);
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Report r{};
  const bool reported = read(fds[0], &r, sizeof r) == sizeof r;
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::printf("%-30s %s\n", c.name, c.what);
  if (!reported) {
    std::printf("  no answer: child %s %d\n", WIFSIGNALED(wstatus) ? "killed by signal" : "exited",
                WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : WEXITSTATUS(wstatus));
    return;
  }
  std::printf("  input %.1f MiB | %.3f s | peak RSS +%.1f MiB over %.1f MiB | %u %s\n",
              double(r.input_bytes) / kMiB, r.seconds,
              double(r.peak_kib - std::min(r.peak_kib, r.baseline_kib)) / 1024,
              double(r.baseline_kib) / 1024, r.status, r.message);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
    if (wanted) run(c);
  }
  return 0;
}
