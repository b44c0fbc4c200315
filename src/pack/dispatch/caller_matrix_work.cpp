#include "pack/dispatch/matrix_modes.h"
#include "pack/dispatch/tile_items.h"
#include "pack/dispatch/tile_runner.h"

namespace tvx::pack {

tvx_status run_caller_matrices(Session& session, const tvx_job_desc& job, BufferSet& set) {
  if (session.rows.origins.empty() || session.columns.origins.empty()) return TVX_E_STATE;
  return run_tiles(session, set, caller_items(session.rows, session.columns, job.first, job.count),
                   {session.a_noise_key, session.bt_noise_key}, job.job_tag);
}

}  // namespace tvx::pack
