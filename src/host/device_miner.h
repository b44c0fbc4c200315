#pragma once
// One device's share of a mining run on one session: configured for the header of the batches
// it takes, its jobs submitted two at a time, their triggers proved, and a job whose buffer
// set ran out of trigger records mined again in parts.

#include <optional>
#include <vector>

#include "host/device_failure.h"
#include "host/mining_shared.h"

namespace tvx::host {

// Mines on a new session of progress.device until the plan runs out, the run stops or a call
// fails. On a failure `unfinished` receives the batches the session took and did not finish.
std::optional<DeviceFailure> mine_on_session(MiningRun::Shared& run, DeviceProgress& progress,
                                             std::vector<Batch>& unfinished);

}  // namespace tvx::host
