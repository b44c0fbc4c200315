#include "sim/runtime/faults.h"

#include <array>
#include <atomic>
#include <mutex>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/last_error.h"

namespace tvx::sim {
namespace {

struct Armed {
  unsigned remaining = 0;
  int error = 0;
};

struct Injection {
  std::mutex mutex;
  std::array<Armed, TVX_SIM_OP_COUNT> armed;
  unsigned corrupt_remaining = 0;
  CopyCorruption corruption;
  std::atomic<bool> withhold_entry_points{false};
  std::atomic<bool> refuse_binding{false};
};

Injection& injection() {
  static Injection* i = new Injection;
  return *i;
}

}  // namespace

int injected_error(tvx_sim_op op) {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  Armed& a = in.armed[op];
  if (a.remaining == 0 || --a.remaining != 0) return 0;
  return a.error;
}

CopyCorruption copy_corruption() {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  if (in.corrupt_remaining == 0 || --in.corrupt_remaining != 0) return {};
  return in.corruption;
}

bool entry_points_withheld() { return injection().withhold_entry_points.load(); }

bool binding_refused() { return injection().refuse_binding.load(); }

}  // namespace tvx::sim

using namespace tvx::sim;

extern "C" int tvx_sim_fail_nth(int op, unsigned n, int error) {
  if (op < 0 || op >= TVX_SIM_OP_COUNT) return error_invalid_value;
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  in.armed[op] = error == 0 ? Armed{} : Armed{n, error};
  return 0;
}

extern "C" void tvx_sim_corrupt_nth_copy(unsigned n, uint64_t offset, uint8_t mask) {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  in.corrupt_remaining = mask == 0 ? 0 : n;
  in.corruption = {offset, mask};
}

extern "C" int tvx_sim_set_free_memory(int device, uint64_t bytes) {
  return set_free_memory(device, bytes);
}

extern "C" int tvx_sim_set_compute_capability(int device, int major, int minor) {
  return set_compute_capability(device, major, minor);
}

extern "C" int tvx_sim_set_device_count(int count) { return set_device_count(count); }

extern "C" void tvx_sim_withhold_entry_points(void) { injection().withhold_entry_points = true; }

extern "C" void tvx_sim_refuse_binding(void) { injection().refuse_binding = true; }

extern "C" void tvx_sim_reset(void) {
  Injection& in = injection();
  {
    std::lock_guard lock(in.mutex);
    in.armed.fill(Armed{});
    in.corrupt_remaining = 0;
  }
  in.withhold_entry_points = false;
  in.refuse_binding = false;
  reset_devices();
  clear_last_error();
}
