#pragma once
// A mining session: one device, one configuration, two buffer sets with their streams, the
// jobs made for the configuration and the triggers collected from the device.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/blake3.h"
#include "pack/provisioning/buffer_set.h"
#include "pack/provisioning/noise_operations.h"
#include "pack/provisioning/noisy_slab.h"
#include "pack/provisioning/tile_geometry.h"
#include "tvx/pack.h"

namespace tvx::pack {

using TriggerRecord = std::array<std::uint8_t, TVX_TRIGGER_SIZE>;

struct PendingBatch {
  std::uint32_t job_tag = 0;
  std::uint32_t count = 0;
  std::uint32_t set = 0;
};

struct Session {
  explicit Session(std::uint32_t device) : device(device) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { release_device_resources(); }

  std::uint32_t device;
  bool configured = false;
  tvx_session_config config{};
  TileAxis rows, columns;

  // Caller-matrix mode: the installed matrices (host copies, may be empty) and noise keys.
  bool matrices_set = false;
  std::vector<std::int8_t> host_a, host_b;
  b3::Bytes32 a_noise_key{}, bt_noise_key{};

  std::array<BufferSet, 2> sets;
  NoiseScratch noise_scratch;
  NoisySlab slab;
  // Matrices generated on the device: the tree scratch of their commitment and its root,
  // made at the first generation and kept with the device resources.
  DeviceBuffer generation_scratch, generation_root;
  // The noisy A rows of the last session_rebuild_a.
  std::vector<std::int8_t> rebuilt_a;

  std::map<std::uint64_t, tvx_job_desc> jobs;
  std::uint64_t next_job_id = 1;
  std::deque<TriggerRecord> triggers;
  std::vector<PendingBatch> pending;
  std::uint32_t batches_done = 0;
  std::uint64_t items_done = 0;

  // Selects the session's device: TVX_OK, or TVX_E_GPU when the runtime refuses.
  tvx_status select_device() const;
  // Starts over with configuration `c`, unconfigured: no device resources, matrices, jobs,
  // triggers, pending batches or tile axes, and zero counters.
  void reset(const tvx_session_config& c);
  // Frees every device resource (the device selected first) and marks the session
  // unconfigured with no matrices.
  void release_device_resources() noexcept;
  // Builds the noisy slab of the installed matrices from set 0, whose pair lists must hold the
  // current keys' pairs; see build_noisy_slab.
  bool build_slab();
};

// The session registered under `handle` for a call that needs a configuration: TVX_E_INVALID
// when none is registered, TVX_E_STATE when it is not configured.
tvx_status find_configured_session(std::uint64_t handle, std::shared_ptr<Session>& session);

}  // namespace tvx::pack
