#pragma once
// A job's work range in each matrix mode, queued on one buffer set.

#include "pack/session/session.h"
#include "tvx/pack.h"

namespace tvx::pack {

// Each work index is a fresh pair of generated matrices, mined tile after tile up to the
// job's tiles per index. Waits for the set's stream before it reuses the set's buffers for
// the next index; TVX_E_GPU when a wait, an upload or a pair list fails, else what the tile
// runner answers.
tvx_status run_generated_matrices(Session& session, const tvx_job_desc& job, BufferSet& set);

// Each work index is one tile of the installed matrices, numbered modulo the tile count
// (TVX_E_STATE when there are no tiles); all of them go to the tile runner at once.
tvx_status run_caller_matrices(Session& session, const tvx_job_desc& job, BufferSet& set);

}  // namespace tvx::pack
