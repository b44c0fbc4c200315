/*
 * Holds a proof's mining configuration to fixed limits, one rule after another, and returns the
 * error of the first rule broken. Rank comes first, then k, whose limits partly depend on the
 * rank, then the tile shape, the matrix dimensions and the tile's position. The pipeline calls
 * this twice on the same parameters, once to decide about background work and once for the
 * verdict, so it must keep no state.
 */
#include "verify/mining_config_rules.h"

#include <limits>

namespace tvx {

namespace {

constexpr uint64_t kMaxK = 1 << 16;
constexpr uint64_t kMaxDimension = 1 << 24;  // m and n
constexpr uint64_t kMaxWorkerInput = 4 << 20;
constexpr uint64_t kInnerHashDivisor = 2;

// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0 and passes, 48 &
// 47 is 32 and fails.
bool is_rank(uint32_t r) { return r >= 32 && r <= 1024 && (r & (r - 1)) == 0; }

// (h + w) * L: one L-byte strip per tile row and per tile column; saturates at 2^64 - 1.
uint64_t worker_input_bytes(uint64_t h, uint64_t w, uint64_t dot_len) {
  uint64_t bytes;
  // A wrapped product could look small and pass the 4 MiB limit; the saturated value is certain to
  // exceed it.
  if (__builtin_mul_overflow(h + w, dot_len, &bytes)) return std::numeric_limits<uint64_t>::max();
  return bytes;
}

}  // namespace

Status check_config(const PublicProofParams& params) {
  const MiningConfig& config = params.mining_config;
  const uint64_t r = config.noise_rank;
  const uint64_t k = config.k;
  const uint64_t h = config.rows_pattern.size();
  const uint64_t w = config.cols_pattern.size();

  if (!is_rank(config.noise_rank)) return Error(fmt::format("Rank must be 2^5..2^10 || r={}", r));
  if (k > kMaxK) return Error(fmt::format("k must be <= 2^16 || k={}", k));
  if (k % 64 != 0) return Error(fmt::format("k must be divisible by 64 || k={}", k));
  if (k > 4 * r * r) return Error(fmt::format("k must be no more than 4r^2 || k={} r={}", k, r));
  // This also refuses k = 0, which passes the divisibility test. For r = 32 the two rank rules
  // give 512 to 4096.
  if (k < 16 * r) return Error(fmt::format("k must be >= 16r || k={} r={}", k, r));
  // Matters only for r = 32, since r = 64 already demands 16 * 64 = 1024.
  if (k < 1024) return Error(fmt::format("k must be >= 1024 || k={}", k));
  if (h % kInnerHashDivisor != 0 || w % kInnerHashDivisor != 0) {
    return Error(fmt::format("Inner hash tile dimensions must be divisible by {} || h={} w={}",
                             kInnerHashDivisor, h, w));
  }
  // An empty pattern has size 0, which is even, so it is this product that refuses it.
  if (h * w < 32) return Error(fmt::format("Inner hash size must be >= 32 || h={} w={}", h, w));
  if (h * w > 256) return Error(fmt::format("Inner hash size must be <= 256 || h={} w={}", h, w));
  if (params.m > kMaxDimension) return Error(fmt::format("m must be <= 2^24 || m={}", params.m));
  if (params.n > kMaxDimension) return Error(fmt::format("n must be <= 2^24 || n={}", params.n));
  const uint64_t worker_input = worker_input_bytes(h, w, dot_product_length(config));
  if (worker_input > kMaxWorkerInput) {
    return Error(fmt::format("Worker input supported up to 4 MiB, got {} bytes", worker_input));
  }
  const uint64_t rows_max = config.rows_pattern.max_index();
  // rows_max is 64 bits wide, so the sum is not cut to u32. With t_rows = 100 and a maximum of 27
  // the last row is 127: m = 128 passes, m = 127 fails.
  if (params.t_rows + rows_max >= params.m) {
    return Error(fmt::format("t_rows={} + pattern max={} must be < m={}", params.t_rows, rows_max,
                             params.m));
  }
  const uint64_t cols_max = config.cols_pattern.max_index();
  if (params.t_cols + cols_max >= params.n) {
    return Error(fmt::format("t_cols={} + pattern max={} must be < n={}", params.t_cols, cols_max,
                             params.n));
  }
  return {};
}

}  // namespace tvx
