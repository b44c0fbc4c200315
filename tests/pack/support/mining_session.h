#pragma once
// A session that mines through the function table: configured from a spec, optionally given
// caller matrices, its jobs submitted, polled and its triggers collected.

#include <cstdint>
#include <vector>

#include "support/pack_api.h"
#include "support/session_config.h"
#include "support/tile_reference.h"

namespace tvx::pack_test {

// The offsets a descriptor expands to (the decoding rule written out for the tests).
std::vector<std::uint32_t> descriptor_offsets(const Descriptor& d);

// Caller matrices of the configuration's shape and their noise keys, fixed by `seed`.
MinedMatrices caller_matrices(const ConfigSpec& spec, std::uint32_t seed);

class MiningSession {
 public:
  // Configures the session; check configured() before use.
  MiningSession(const PackApi& api, const ConfigSpec& spec);

  bool configured() const { return configured_; }
  const tvx_session_config& config() const { return config_; }
  std::uint64_t handle() const { return session_.handle(); }
  const std::vector<std::uint32_t>& row_offsets() const { return row_offsets_; }
  const std::vector<std::uint32_t>& col_offsets() const { return col_offsets_; }

  tvx_status install(const MinedMatrices& matrices) const;
  // Creates the job and submits it.
  tvx_status submit(std::uint32_t first, std::uint32_t count, std::uint32_t batch_tiles = 0,
                    std::uint32_t job_tag = 0) const;
  // The buffer set of the last job made: its id mod 2.
  std::uint32_t last_set() const { return std::uint32_t(last_job_id_ % 2); }
  tvx_poll_status poll() const;
  // Pops until the queue is empty; the records ordered by work index, then column and row
  // origin (kernels write them in no particular order).
  std::vector<tvx_trigger> pop_all() const;

 private:
  const PackApi& api_;
  TestSession session_;
  tvx_session_config config_;
  bool configured_ = false;
  mutable std::uint64_t last_job_id_ = 0;
  std::vector<std::uint32_t> row_offsets_, col_offsets_;
};

}  // namespace tvx::pack_test
