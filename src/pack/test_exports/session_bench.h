#pragma once
// What the session benchmarks share: the session with its device selected and buffer set 0's
// stream idle, and timing by the runtime's events on that stream.

#include <cstdint>
#include <memory>

#include "pack/runtime/gpu_runtime.h"
#include "pack/session/session.h"
#include "tvx/pack.h"

namespace tvx::pack {

// The configured session in caller-matrix mode under `handle`: TVX_E_INVALID when none is
// registered, TVX_E_STATE when it is not configured or has no caller matrices, TVX_E_GPU when
// its device cannot be selected or set 0's stream cannot be waited for.
tvx_status caller_matrix_bench_session(std::uint64_t handle, std::shared_ptr<Session>& session);

// Elapsed time between two events recorded on one stream, in nanoseconds: the runtime's
// milliseconds times 1,000,000, cut to an integer. Destroys its events.
class EventTimer {
 public:
  EventTimer() = default;
  EventTimer(const EventTimer&) = delete;
  EventTimer& operator=(const EventTimer&) = delete;
  ~EventTimer();

  gpu::Error start(gpu::Stream stream);
  // Records the end, waits for it and reads the time.
  gpu::Error stop(gpu::Stream stream, std::uint64_t& nanoseconds);

 private:
  gpu::Event start_ = nullptr;
  gpu::Event end_ = nullptr;
};

}  // namespace tvx::pack
