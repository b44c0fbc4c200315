#include "pack/session/session.h"

#include "pack/session/session_registry.h"

namespace tvx::pack {

tvx_status Session::select_device() const {
  return gpu::set_device(int(device)) == gpu::success ? TVX_OK : TVX_E_GPU;
}

void Session::reset(const tvx_session_config& c) {
  release_device_resources();
  config = c;
  rows = {};
  columns = {};
  host_a = {};
  host_b = {};
  jobs.clear();
  triggers.clear();
  pending.clear();
  batches_done = 0;
  items_done = 0;
}

void Session::release_device_resources() noexcept {
  select_device();
  for (BufferSet& set : sets) set.release();
  slab.release();
  noise_scratch.release();
  generation_scratch.release();
  generation_root.release();
  configured = false;
  matrices_set = false;
}

tvx_status find_configured_session(std::uint64_t handle, std::shared_ptr<Session>& session) {
  session = find_session(handle);
  if (session == nullptr) return TVX_E_INVALID;
  return session->configured ? TVX_OK : TVX_E_STATE;
}

bool Session::build_slab() {
  return build_noisy_slab(slab, noise_scratch,
                          {config, sets[0], sets[1].stream, a_noise_key, bt_noise_key});
}

}  // namespace tvx::pack
