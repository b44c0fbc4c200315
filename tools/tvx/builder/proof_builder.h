#pragma once
// The host-side proof builder: from a job and a tile, the PlainProof that opens exactly the
// chunks the verifier reads, with the commitments under the job key.

#include <cstdint>
#include <span>
#include <vector>

#include "builder/job.h"
#include "core/error.h"
#include "core/plain_proof.h"

namespace tvx::builder {

// The tile's row numbers: the expanded pattern plus the origin. Errors when one reaches
// `rows` (the matrix's row count); `what` names the matrix in the message.
Result<std::vector<uint64_t>> tile_indices(const PeriodicPattern& pattern, uint32_t origin,
                                           uint32_t rows, const char* what);

// The chunks that hold a byte of the first `prefix` bytes of any of `rows` (each `row_len`
// bytes long), ascending and distinct. These are the chunks the verifier cuts strips and
// 64-byte blocks from; every other subtree it takes from the siblings.
std::vector<uint64_t> tile_chunks(std::span<const uint64_t> rows, uint64_t row_len,
                                  uint64_t prefix);

// The proof for `tile` of `job`: row_indices from the patterns and the origins; for A and B^T
// the tile chunks as leaves (ascending), num_leaves, the commitment under the job key as root
// and the siblings in canonical order. No MoE data. The tile must lie inside the matrices;
// whether its origins are aligned and its configuration admissible is the verifier's call.
Result<PlainProof> build_plain_proof(const Job& job, const Tile& tile);

}  // namespace tvx::builder
