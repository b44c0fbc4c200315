#pragma once
// The GEMM path of a submitted job: with caller matrices and the noisy slab, a configuration of
// the GEMM shape mines whole 128 x 256 blocks of the product with k_tcg instead of tile items.

#include "pack/host/session.h"
#include "tvx/pack.h"

namespace tvx::pack {

// Caller-matrix mode, the slab built, TVX_GEMM allowing it (read once per process: a value
// starting with '0' forbids it), the GEMM shape (m a nonzero multiple of 128, n of 256, k of
// 16, a rank that is a nonzero multiple of 128 up to k, row offsets {0, 8}, column offsets
// 8i and 8i + 1 for i < 32), and the job's first and count multiples of 256.
bool takes_gemm_path(const Session& session, const tvx_job_desc& job);

// Blocks (first / 256) mod B onwards for count / 256 blocks, wrapping from the last block to
// block 0, as at most two launches on the set's stream. TVX_E_STATE without blocks; TVX_E_GPU
// with "gemm: <module text>" in the last-error text when a launch is refused.
tvx_status run_gemm(const Session& session, const tvx_job_desc& job, BufferSet& set);

}  // namespace tvx::pack
