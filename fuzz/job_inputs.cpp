#include "job_inputs.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "answer_checks.h"
#include "host/generated_input.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "core/pattern.h"
#include "seed_proofs.h"

namespace tvx::fuzz {

namespace {

// Small enough that a job hashes in about a millisecond.
constexpr uint64_t kMaxIndex = 127;
constexpr uint32_t kMaxK = 4160;
constexpr uint32_t kMaxRank = 2048;

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }
  uint8_t u8() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  uint16_t u16() { return uint16_t(u8() | u8() << 8); }
  std::span<const uint8_t> bytes(std::size_t n) {
    const std::size_t from = std::min(pos_, bytes_.size());
    pos_ = std::min(pos_ + n, bytes_.size());
    return bytes_.subspan(from, pos_ - from);
  }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::optional<PeriodicPattern> small_pattern(std::span<const uint8_t> bytes) {
  const Result<PeriodicPattern> p = pattern_from_bytes(bytes);
  if (!p || p->max_index() > kMaxIndex) return std::nullopt;
  return *p;
}

bool strips_in_range(const PlainProof& proof, std::span<const int8_t> a,
                     std::span<const int8_t> bt, uint64_t dot_len) {
  for (const auto& [rows, matrix] : {std::pair(&proof.a_proof.row_indices, a),
                                     std::pair(&proof.bt_proof.row_indices, bt)}) {
    for (uint64_t row : *rows) {
      for (uint64_t t = 0; t < dot_len; ++t) {
        const int v = matrix[row * proof.k + t];
        if (v < -64 || v > 64) return false;
      }
    }
  }
  return true;
}

// The mining rules on a configuration, read from their statement: the rank a power of two from
// 32 to 1024; k a multiple of 64 in [max(1024, 16r), min(65536, 4r^2)]; an even number of rows
// and of columns with 32 to 256 cells. The rest cannot fail for these jobs: m and n stay far
// below 2^24, the worker input (h + w) * L below 4 MiB, the builder places the tile inside the
// matrices, and the circuit of at most 256 cells over k <= 4160 stays below 2^19 rows.
bool admissible(const MiningConfig& c) {
  const uint64_t r = c.noise_rank, k = c.k;
  const uint64_t h = c.rows_pattern.size(), w = c.cols_pattern.size();
  const bool rank = r >= 32 && r <= 1024 && (r & (r - 1)) == 0;
  const bool length = k % 64 == 0 && k >= 1024 && k >= 16 * r && k <= 65536 && k <= 4 * r * r;
  const bool tile = h % 2 == 0 && w % 2 == 0 && h * w >= 32 && h * w <= 256;
  return rank && length && tile;
}

}  // namespace

std::optional<JobCall> job_call(std::span<const uint8_t> input) {
  Input in(input);
  const std::optional<PeriodicPattern> rows = small_pattern(in.bytes(6));
  const std::optional<PeriodicPattern> cols = small_pattern(in.bytes(6));
  if (!rows || !cols) return std::nullopt;

  host::Job job;
  job.header = seed_header();
  job.config.rows_pattern = *rows;
  job.config.cols_pattern = *cols;
  job.config.k = 1 + in.u16() % kMaxK;
  job.config.noise_rank = uint16_t(1 + in.u16() % kMaxRank);
  job.m = uint32_t(rows->max_index() + 1 + in.u8() % 8);
  job.n = uint32_t(cols->max_index() + 1 + in.u8() % 8);
  const std::vector<uint32_t> row_origins = tile_origins(*rows, job.m);
  const std::vector<uint32_t> col_origins = tile_origins(*cols, job.n);
  if (row_origins.empty() || col_origins.empty()) return std::nullopt;
  const host::Tile tile{row_origins[in.u8() % row_origins.size()],
                           col_origins[in.u8() % col_origins.size()]};
  const uint8_t options = in.u8();

  host::GeneratedMatrices matrices = host::generated_matrices(11, 0, job.m, job.n, job.config.k);
  while (!in.done()) {
    std::vector<int8_t>& matrix = (in.u8() & 1) ? matrices.bt : matrices.a;
    const uint16_t offset = in.u16();
    matrix[offset % matrix.size()] = int8_t(in.u8());
  }
  job.a = matrices.a;
  job.bt = matrices.bt;

  const auto proof = host::build_plain_proof(job, tile);
  if (!proof) property_failed("the builder refused a job", proof.error().message());
  const auto layout =
      (options & 8) ? host::ProofLayout::kLegacyV1 : host::ProofLayout::kCurrent;
  auto bytes = host::write_plain_proof(*proof, layout);
  if (!bytes) property_failed("the writer refused a proof", bytes.error().message());

  JobCall call;
  call.header = job.header;
  call.bytes = std::move(*bytes);
  call.cert_version = (options & 3) == 3 ? 1 : 1 + (options & 3);
  call.bits_override = (options & 4) ? 0 : kEasyBits;
  const uint64_t dot_len = job.config.k - job.config.k % job.config.noise_rank;
  call.strips_in_range = strips_in_range(*proof, job.a, job.bt, dot_len);
  call.admissible = admissible(job.config);
  return call;
}

}  // namespace tvx::fuzz
