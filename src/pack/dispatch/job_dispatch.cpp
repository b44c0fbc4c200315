#include "pack/dispatch/job_dispatch.h"

#include "pack/dispatch/gemm_path.h"
#include "pack/dispatch/matrix_modes.h"

namespace tvx::pack {

tvx_status dispatch_job(Session& session, const tvx_job_desc& job, std::uint32_t set) {
  BufferSet& buffers = session.sets[set];
  if (takes_gemm_path(session, job)) return run_gemm(session, job, buffers);
  if (session.matrices_set) return run_caller_matrices(session, job, buffers);
  return run_generated_matrices(session, job, buffers);
}

}  // namespace tvx::pack
