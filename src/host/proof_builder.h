#pragma once
// The host-side proof builder: from a job and a tile, the PlainProof that opens exactly the
// chunks the verifier reads, with the commitments under the job key.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/job.h"
#include "core/error.h"
#include "core/plain_proof.h"

namespace tvx::host {

// The tile's row numbers: the expanded pattern plus the origin. Errors when one reaches
// `rows` (the row count of what the tile is placed in); `what` names it in the message.
Result<std::vector<uint64_t>> tile_indices(const PeriodicPattern& pattern, uint32_t origin,
                                           uint32_t rows, std::string_view what);

// The chunks that hold a byte of the first `prefix` bytes of any of `rows` (each `row_len`
// bytes long), ascending and distinct. These are the chunks the verifier cuts strips and
// 64-byte blocks from; every other subtree it takes from the siblings.
std::vector<uint64_t> tile_chunks(std::span<const uint64_t> rows, uint64_t row_len,
                                  uint64_t prefix);

// The proof for `tile` of `job`. Without MoE, row_indices are the patterns placed at the
// origins. With MoE, the rows pattern places positions in the expert's routing segment
// (a_inner_indices), the A rows are the tokens at those positions, the B^T rows are the
// columns pattern placed at t_cols inside the expert's rows, and the routing proof opens the
// routing rows those positions fall in. Every membership proof opens its tile chunks
// (ascending), declares num_leaves, carries the commitment under the job key as root and the
// siblings in canonical order. The tile must lie inside the matrices (and the segment);
// whether its origins are aligned and its configuration admissible is the verifier's call.
Result<PlainProof> build_plain_proof(const Job& job, const Tile& tile);

}  // namespace tvx::host
