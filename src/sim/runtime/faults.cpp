/*
 * Holds the faults and overrides that tests arm through the tvx_sim_ functions, and answers the
 * runtime's questions about them. Armed failures count down as operations call in, and the
 * switches override the settings until tvx_sim_reset. Overrides of what a device reports are
 * passed on to the device table and not kept here. The countdowns, the corruption and the schedule
 * share one mutex; the independent switches are atomics.
 */
#include "sim/runtime/faults.h"

#include <array>
#include <atomic>
#include <mutex>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/last_error.h"

namespace tvx::sim {
namespace {

// `remaining` is the number of calls up to and including the one that fails; 0 means disarmed.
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
  bool schedule_set = false;  // guarded by mutex
  Schedule schedule;
  std::atomic<int> race_check{-1};  // -1: the setting
  std::atomic<int> init_check{-1};
  std::atomic<int> order_check{-1};
  std::atomic<unsigned> skipped_barrier{0};
  std::atomic<unsigned> launch_delay{0};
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
  // With 3 remaining, two calls count down to 2 and 1 and pass, and the third reaches 0 and fails.
  // Later calls stop at the first test, which also keeps the unsigned count from wrapping, so an
  // armed error strikes once.
  if (a.remaining == 0 || --a.remaining != 0) return 0;
  return a.error;
}

CopyCorruption copy_corruption() {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  // The same countdown as in injected_error: one copy is spoiled, and the others get mask 0.
  if (in.corrupt_remaining == 0 || --in.corrupt_remaining != 0) return {};
  return in.corruption;
}

bool entry_points_withheld() { return injection().withhold_entry_points.load(); }

bool binding_refused() { return injection().refuse_binding.load(); }

Schedule schedule_in_force() {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  return in.schedule_set ? in.schedule : settings().schedule;
}

bool race_check_on() {
  const int on = injection().race_check.load(std::memory_order_relaxed);
  // Three states: -1 defers to the setting, 0 forces the check off and 1 forces it on.
  return on < 0 ? settings().race_check : on != 0;
}

// Kernel writes reach the check only through the access hooks: without them every byte a
// kernel wrote would read as unwritten.
bool init_check_on() {
  if (tvx_sim_access_checks_built() == 0) return false;
  const int on = injection().init_check.load(std::memory_order_relaxed);
  return on < 0 ? settings().init_check : on != 0;
}

bool stream_order_check_on() {
  const int on = injection().order_check.load(std::memory_order_relaxed);
  return on < 0 ? settings().order_check : on != 0;
}

unsigned skipped_barrier() { return injection().skipped_barrier.load(std::memory_order_relaxed); }

unsigned launch_delay() { return injection().launch_delay.load(std::memory_order_relaxed); }

}  // namespace tvx::sim

using namespace tvx::sim;

extern "C" int tvx_sim_fail_nth(int op, unsigned n, int error) {
  if (op < 0 || op >= TVX_SIM_OP_COUNT) return error_invalid_value;
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  // Replaces whatever was armed for the operation, and counting starts afresh from here. An `n` of
  // 0 arms nothing, as does an error of 0.
  in.armed[op] = error == 0 ? Armed{} : Armed{n, error};
  return 0;
}

extern "C" void tvx_sim_corrupt_nth_copy(unsigned n, uint64_t offset, uint8_t mask) {
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  // A mask of 0 would flip no bits, so it disarms the corruption instead.
  in.corrupt_remaining = mask == 0 ? 0 : n;
  in.corruption = {offset, mask};
}

extern "C" int tvx_sim_set_free_memory(int device, uint64_t bytes) {
  return set_free_memory(device, bytes);
}

extern "C" int tvx_sim_set_compute_capability(int device, int major, int minor) {
  return set_compute_capability(device, major, minor);
}

extern "C" int tvx_sim_set_shared_memory_optin(int device, uint64_t bytes) {
  return set_shared_memory_optin(device, bytes);
}

extern "C" int tvx_sim_set_device_count(int count) { return set_device_count(count); }

extern "C" void tvx_sim_withhold_entry_points(void) { injection().withhold_entry_points = true; }

extern "C" void tvx_sim_refuse_binding(void) { injection().refuse_binding = true; }

extern "C" int tvx_sim_set_schedule(const char* order) {
  Schedule schedule;
  // Parsed before anything is changed, so a bad order leaves the schedule in force. Null drops the
  // override and returns to the setting.
  if (order != nullptr && !parse_schedule(order, schedule)) return error_invalid_value;
  Injection& in = injection();
  std::lock_guard lock(in.mutex);
  in.schedule_set = order != nullptr;
  in.schedule = schedule;
  return 0;
}

// Both checks are overridden at once, even when only one is meant to change; only tvx_sim_reset
// hands them back to the settings.
extern "C" void tvx_sim_set_access_checks(int race_check, int init_check) {
  injection().race_check = race_check != 0;
  injection().init_check = init_check != 0;
}

extern "C" void tvx_sim_set_order_check(int on) { injection().order_check = on != 0; }

// Decided when this file is compiled; init_check_on stays off without the hooks, whatever the
// override says.
extern "C" int tvx_sim_access_checks_built(void) {
#if defined(TVX_SIM_ACCESS_CHECKS)
  return 1;
#else
  return 0;
#endif
}

extern "C" void tvx_sim_skip_barrier(unsigned n) { injection().skipped_barrier = n; }

extern "C" void tvx_sim_delay_launches(unsigned microseconds) {
  injection().launch_delay = microseconds;
}

extern "C" void tvx_sim_reset(void) {
  Injection& in = injection();
  {
    // The scope ends the lock before reset_devices and reset_kernel_attributes run, so the
    // injection mutex is not held during their work.
    std::lock_guard lock(in.mutex);
    in.armed.fill(Armed{});
    in.corrupt_remaining = 0;
    in.schedule_set = false;
  }
  // Back to -1 and not 0, which would force the checks off instead of following the settings.
  in.race_check = -1;
  in.init_check = -1;
  in.order_check = -1;
  in.skipped_barrier = 0;
  in.launch_delay = 0;
  in.withhold_entry_points = false;
  in.refuse_binding = false;
  reset_devices();
  reset_kernel_attributes();
  clear_last_error();
}
