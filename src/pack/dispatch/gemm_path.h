#pragma once
// The GEMM path: with caller matrices and the noisy slab, a configuration of the GEMM shape
// mines whole 128 x 256 blocks of the product with k_tcg instead of tile items.

#include <cstdint>

#include "pack/session/session.h"
#include "tvx/pack.h"

namespace tvx::pack {

// TVX_GEMM, read once per process: false when it is set and starts with '0'.
bool gemm_enabled();

// m and n nonzero multiples of 128 and 256, k a multiple of 16, noise_rank a nonzero multiple
// of 128 not above k, row offsets (0, 8), column offsets 8i and 8i + 1 for i = 0..31.
bool gemm_shaped(const Session& session);

inline bool gemm_allowed(const Session& session) { return gemm_enabled() && gemm_shaped(session); }

// gemm_allowed, in caller-matrix mode with the slab built.
bool gemm_path_allowed(const Session& session);

// The GEMM path is allowed and the job's first and count are multiples of 256.
bool takes_gemm_path(const Session& session, const tvx_job_desc& job);

// The blocks of the product: (m / 128) * (n / 256).
std::uint64_t gemm_blocks(const tvx_session_config& config);

// Queues k_tcg on the set's stream for `count` blocks from block first mod B on, wrapping from
// the last block to block 0 (at most two launches when count <= B). Hits go to the set's
// trigger area when `triggers` is set; `jackpot_values`, when given, receives 8192 bytes per
// block in launch order. TVX_E_STATE without blocks; TVX_E_GPU with "gemm: <module text>" in
// the last-error text when a launch is refused.
tvx_status launch_gemm_blocks(const Session& session, BufferSet& set, std::uint64_t first,
                              std::uint64_t count, std::uint32_t job_tag, bool triggers,
                              std::uint8_t* jackpot_values);

// The job's blocks: first / 256 on for count / 256 blocks, hits to the set's trigger area.
tvx_status run_gemm(const Session& session, const tvx_job_desc& job, BufferSet& set);

}  // namespace tvx::pack
