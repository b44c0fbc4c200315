#pragma once
// One unit of work as the host side sees it: the block header, the mining configuration and
// the two matrices, A (m rows) and B^T (n rows, the columns of B), k int8 bytes a row.

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/mining_config.h"
#include "tvx/proof_verify.h"

namespace tvx::builder {

struct Job {
  BlockHeaderParams header{};
  MiningConfig config;  // k, noise_rank and the two patterns; no mixture of experts yet
  uint32_t m = 0;
  uint32_t n = 0;
  std::span<const int8_t> a;   // m * k bytes, not owned
  std::span<const int8_t> bt;  // n * k bytes, not owned
};

// A tile: the first row of A and the first row of B^T it uses (t_rows, t_cols).
struct Tile {
  uint32_t t_rows = 0;
  uint32_t t_cols = 0;

  bool operator==(const Tile&) const = default;
};

// The most indices a pattern may name here; far beyond any tile the rules admit.
inline constexpr uint64_t kMaxPatternIndices = 65536;

// What every builder step needs of a job: no MoE configuration, k and noise_rank above 0,
// matrices of m * k and n * k bytes, and patterns that name 1 to kMaxPatternIndices indices.
Status check_job(const Job& job);

// L = k - (k mod noise_rank), the leading bytes of each row the tile uses; noise_rank must
// be above 0 (check_job).
uint64_t dot_product_length(const MiningConfig& config);

// The same bytes as the commitments hash them.
inline std::span<const uint8_t> matrix_bytes(std::span<const int8_t> m) {
  return {reinterpret_cast<const uint8_t*>(m.data()), m.size()};
}

}  // namespace tvx::builder
