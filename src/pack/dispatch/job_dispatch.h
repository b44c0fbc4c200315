#pragma once
// The work of a submitted job: its work range as tile launches on one buffer set's stream.

#include <cstdint>

#include "pack/session/session.h"
#include "tvx/pack.h"

namespace tvx::pack {

// Queues the job's work on buffer set `set` in the session's matrix mode; TVX_OK once it is
// queued.
tvx_status dispatch_job(Session& session, const tvx_job_desc& job, std::uint32_t set);

}  // namespace tvx::pack
