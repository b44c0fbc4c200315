/*
 * Makes a session's device current and frees what it holds there.
 */
#include "pack/host/session.h"

namespace tvx::pack {

gpu::Error Session::select_device() const { return gpu::set_device(int(device)); }

void Session::release_device_resources() noexcept {
  // Comes before the releases; its error is dropped and they still run.
  select_device();
  for (BufferSet& set : sets) set.release();
  slab.release(sets);
  noise_scratch.release();
  generation_scratch.release();
  generation_root.release();
  configured = false;
  matrices_set = false;
}

}  // namespace tvx::pack
