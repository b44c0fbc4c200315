#pragma once
// One unit of work as the host side sees it: the block header, the mining configuration and
// the two matrices, A (m rows) and B^T (the columns of B), k int8 bytes a row. With mixture of
// experts, B^T stacks the e experts' n rows each and a routing table says which rows of A
// (tokens) each expert receives.

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/mining_config.h"
#include "tvx/proof_verify.h"

namespace tvx::host {

// The routing of a mixture-of-experts job and the expert whose tiles are worked.
struct MoeRouting {
  // m * top_k tokens (rows of A), grouped by expert, in expert order; not owned.
  std::span<const uint32_t> table;
  // Per expert: the end (exclusive) of its segment of the table; not owned.
  std::span<const uint32_t> end_offsets;
  uint16_t expert = 0;
};

struct Job {
  BlockHeaderParams header{};
  MiningConfig config;  // k, noise_rank, the two patterns; with MoE also e and top_k
  uint32_t m = 0;
  uint32_t n = 0;              // B^T rows; per expert with MoE
  std::span<const int8_t> a;   // m * k bytes, not owned
  std::span<const int8_t> bt;  // n * k bytes (n * e * k with MoE), not owned
  std::optional<MoeRouting> moe;  // present exactly when config.moe is
};

// A tile: where its rows and its columns start. t_rows is the first row of A, or with MoE the
// first position inside the expert's routing segment; t_cols is the first row of B^T, with MoE
// counted from the expert's first row.
struct Tile {
  uint32_t t_rows = 0;
  uint32_t t_cols = 0;

  bool operator==(const Tile&) const = default;
};

// The most indices a pattern may name here; far beyond any tile the rules admit.
inline constexpr uint64_t kMaxPatternIndices = 65536;

// What every builder step needs of a job: k and noise_rank above 0, matrices of m * k and
// n * k bytes, and patterns that name 1 to kMaxPatternIndices indices. With MoE: both
// config.moe and the routing, e above 0, the expert below e, n * e * k bytes of B^T, e end
// offsets that never decrease and end at the table's m * top_k entries, and tokens below m.
// Whether the job is admissible is the verifier's call.
Status check_job(const Job& job);

// The worked expert's entries [start, end) of the routing table. Needs check_job.
struct Segment {
  uint32_t start = 0;
  uint32_t end = 0;
};
Segment expert_segment(const MoeRouting& moe);

// How many places a tile's rows can take: the m rows of A, or with MoE the positions of the
// expert's segment. Needs check_job.
uint32_t tile_row_space(const Job& job);

// The first B^T row of the worked expert: expert * n, 0 without MoE.
uint64_t expert_first_row(const Job& job);

// The same bytes as the commitments hash them.
inline std::span<const uint8_t> matrix_bytes(std::span<const int8_t> m) {
  return {reinterpret_cast<const uint8_t*>(m.data()), m.size()};
}

}  // namespace tvx::host
