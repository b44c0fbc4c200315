#include "pack/host/job_dispatch.h"

#include "pack/host/last_error.h"

namespace tvx::pack {

// The tile kernels and their dispatcher are not part of this build yet: no work is queued,
// and the submit says so instead of reporting a batch that never runs.
tvx_status dispatch_job(Session&, const tvx_job_desc&, std::uint32_t) {
  set_last_error("submit: dispatch is not built");
  return TVX_E_UNSUPPORTED;
}

}  // namespace tvx::pack
