#include "pack/test_exports/session_bench.h"

namespace tvx::pack {

tvx_status caller_matrix_bench_session(std::uint64_t handle, std::shared_ptr<Session>& session) {
  if (const tvx_status s = find_configured_session(handle, session); s != TVX_OK) return s;
  if (!session->matrices_set) return TVX_E_STATE;
  if (session->select_device() != TVX_OK ||
      gpu::stream_synchronize(session->sets[0].stream) != gpu::success) {
    return TVX_E_GPU;
  }
  return TVX_OK;
}

EventTimer::~EventTimer() {
  if (start_ != nullptr) gpu::event_destroy(start_);
  if (end_ != nullptr) gpu::event_destroy(end_);
}

gpu::Error EventTimer::start(gpu::Stream stream) {
  if (const gpu::Error e = gpu::event_create(&start_)) return e;
  if (const gpu::Error e = gpu::event_create(&end_)) return e;
  return gpu::event_record(start_, stream);
}

gpu::Error EventTimer::stop(gpu::Stream stream, std::uint64_t& nanoseconds) {
  float milliseconds = 0;
  if (const gpu::Error e = gpu::event_record(end_, stream)) return e;
  if (const gpu::Error e = gpu::event_synchronize(end_)) return e;
  if (const gpu::Error e = gpu::event_elapsed_time(&milliseconds, start_, end_)) return e;
  nanoseconds = std::uint64_t(double(milliseconds) * 1000000.0);
  return gpu::success;
}

}  // namespace tvx::pack
