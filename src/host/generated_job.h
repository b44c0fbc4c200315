#pragma once
// A job over a generated pair that owns its matrices: the demo's job and the end-to-end
// tests' are made here.

#include <cstdint>
#include <optional>

#include "host/generated_input.h"
#include "host/job.h"

namespace tvx::host {

struct GeneratedJob {
  GeneratedMatrices matrices;
  Job job;  // its a and bt are views of `matrices`

  GeneratedJob() = default;
  GeneratedJob(GeneratedJob&&) = default;
  GeneratedJob& operator=(GeneratedJob&&) = default;
  GeneratedJob(const GeneratedJob&) = delete;
  GeneratedJob& operator=(const GeneratedJob&) = delete;
};

// The pair of (config_id, work_index), A of m rows and B^T of bt_rows (n, or n * e with
// mixture of experts), under `header` and `config`; without routing.
GeneratedJob generated_job(const BlockHeaderParams& header, const MiningConfig& config,
                           uint32_t m, uint32_t n, uint32_t bt_rows, uint32_t config_id,
                           uint32_t work_index);

// The pattern of offsets 0 .. count - 1.
PeriodicPattern contiguous_pattern(uint32_t count);

}  // namespace tvx::host
