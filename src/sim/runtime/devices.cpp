/*
 * Keeps the simulated devices in one process-wide table and answers the runtime's device queries
 * from it. Settings give the base figures, and fault injection lays overrides over them. A
 * kernel's fault enters through raise_device_fault and stays until a reset, and one that poisons
 * the process is lifted by reset_devices alone. Faults and generations are atomics that can be
 * read without the mutex guarding the rest of the table. That mutex is not recursive, so a
 * function here must not hold it while calling another that takes it.
 */
#include "sim/runtime/devices.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/faults.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/limits.h"
#include "sim/runtime/settings.h"

namespace tvx::sim {
namespace {

// Context generations are drawn from one counter, so a generation never comes back.
std::atomic<std::uint64_t> last_generation{0};

// fetch_add answers the value before the addition, so the first generation handed out is 1.
std::uint64_t new_generation() { return last_generation.fetch_add(1) + 1; }

// The two atomics are written under Devices::mutex but read without it; the other fields are read
// and written only with the mutex held.
struct DeviceState {
  std::atomic<int> fault{0};
  std::atomic<std::uint64_t> generation{new_generation()};
  std::string fault_text;
  std::uint64_t used = 0;
  std::uint64_t withheld = 0;  // memory hidden from the free count by set_free_memory
  int cc_major = -1;           // overrides, -1 for the setting
  int cc_minor = -1;
  std::size_t shared_optin = 0;  // override, 0 for the part's own figure
};

struct Devices {
  std::mutex mutex;
  std::array<DeviceState, max_devices> state;
  // -1 leaves the count to the settings; 0 is a real override and means that there is no device.
  int count_override = -1;
  // A fault that poisons the process (poisons_process): every device answers it.
  std::atomic<int> process_fault{0};
  std::string process_fault_text;
};

// Never destroyed: stream workers may still look at it while the process exits.
Devices& devices() {
  static Devices* d = new Devices;
  return *d;
}

// The number is kept as chosen even if the device count shrinks later, which is why current_device
// checks it again at each call.
thread_local int current = 0;

// The caller holds d.mutex, which guards count_override.
int device_count_locked(Devices& d) {
  return d.count_override >= 0 ? d.count_override : settings().device_count;
}

}  // namespace

// The order of the tests decides the answer: with a count of 0, device 0 gets error_no_device and
// not error_invalid_device.
int check_device(int device) {
  if (!settings().valid) return error_initialization;
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  int count = device_count_locked(d);
  if (count == 0) return error_no_device;
  if (device < 0 || device >= count) return error_invalid_device;
  return 0;
}

// The number is written even when the check fails, so callers must look at the result before they
// use it as an index.
int current_device(int* device) {
  *device = current;
  return check_device(current);
}

// Takes no lock. The process-wide fault goes first and is answered for any number, even one
// outside the table; otherwise such a number answers 0.
int device_fault(int device) {
  Devices& d = devices();
  if (int fault = d.process_fault.load(std::memory_order_acquire)) return fault;
  if (device < 0 || device >= max_devices) return 0;
  return d.state[device].fault.load(std::memory_order_acquire);
}

// `device` indexes the table unchecked, so it must be below max_devices and not negative. A
// poisoning fault is stored twice, for the process and for the device that raised it.
void raise_device_fault(int device, int error, const std::string& text) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  int none = 0;
  if (poisons_process(error) &&
      d.process_fault.compare_exchange_strong(none, error, std::memory_order_acq_rel)) {
    // The exchange succeeds only from 0, so the text is written by the same call that set the
    // number and the two stay paired.
    d.process_fault_text = text;
  }
  DeviceState& s = d.state[device];
  // A failed exchange writes the value it found into `none`. With process_fault already 700,
  // `none` would be 700 here, and the next exchange would expect 700 instead of 0 and leave a
  // device without a fault unmarked.
  none = 0;
  if (s.fault.compare_exchange_strong(none, error, std::memory_order_acq_rel)) s.fault_text = text;
}

std::string device_fault_text(int device) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  // Follows the precedence of device_fault, so that the text belongs to the number answered there.
  if (d.process_fault.load(std::memory_order_acquire) != 0) return d.process_fault_text;
  if (device < 0 || device >= max_devices) return {};
  return d.state[device].fault_text;
}

void renew_context(int device) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  DeviceState& s = d.state[device];
  s.fault.store(0, std::memory_order_release);
  s.fault_text.clear();
  // Drawn even when there was no fault to clear, so a holder of the old generation can tell that a
  // reset took place.
  s.generation.store(new_generation(), std::memory_order_release);
}

std::uint64_t context_generation(int device) {
  return devices().state[device].generation.load(std::memory_order_acquire);
}

void compute_capability(int device, int* major, int* minor) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  // cc_major alone decides for both figures, because set_compute_capability stores the pair
  // together under the mutex.
  const DeviceState& s = d.state[device];
  *major = s.cc_major >= 0 ? s.cc_major : settings().cc_major;
  *minor = s.cc_major >= 0 ? s.cc_minor : settings().cc_minor;
}

std::size_t shared_memory_optin(int device) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  const std::size_t bytes = d.state[device].shared_optin;
  return bytes != 0 ? bytes : shared_memory_per_block_optin;
}

int reserve_memory(int device, std::uint64_t bytes) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  DeviceState& s = d.state[device];
  // used + withheld must stay within the total, or this unsigned subtraction wraps. With a total
  // of 1000, 300 used and 500 withheld, 200 are free: a request for 200 succeeds and one for 201
  // fails.
  std::uint64_t free = settings().total_memory - s.used - s.withheld;
  if (bytes > free) return error_memory_allocation;
  s.used += bytes;
  return 0;
}

// `bytes` must have been reserved on the same device before; the count is unsigned and is not
// checked against going below zero.
void release_memory(int device, std::uint64_t bytes) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  d.state[device].used -= bytes;
}

void memory_info(int device, std::uint64_t* free, std::uint64_t* total) {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  const DeviceState& s = d.state[device];
  *total = settings().total_memory;
  *free = *total - s.used - s.withheld;
}

int set_free_memory(int device, std::uint64_t bytes) {
  if (device < 0 || device >= max_devices) return error_invalid_device;
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  DeviceState& s = d.state[device];
  std::uint64_t available = settings().total_memory - s.used;
  // Hides the surplus instead of storing a limit. With a total of 1000 and 300 used, asking for
  // 200 free withholds 500. Asking for 900 withholds nothing and leaves 700 free. The withheld
  // amount is then fixed, so later releases raise the free count above `bytes`.
  s.withheld = bytes < available ? available - bytes : 0;
  return 0;
}

int set_compute_capability(int device, int major, int minor) {
  if (device < 0 || device >= max_devices) return error_invalid_device;
  if (major < 1 || major > 99 || minor < 0 || minor > 9) return error_invalid_value;
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  d.state[device].cc_major = major;
  d.state[device].cc_minor = minor;
  // The device now reports something else, so whoever compares generations sees a new context.
  d.state[device].generation.store(new_generation(), std::memory_order_release);
  return 0;
}

int set_shared_memory_optin(int device, std::uint64_t bytes) {
  if (device < 0 || device >= max_devices) return error_invalid_device;
  if (bytes < shared_memory_per_block || bytes > shared_memory_per_block_optin) {
    return error_invalid_value;
  }
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  d.state[device].shared_optin = static_cast<std::size_t>(bytes);
  d.state[device].generation.store(new_generation(), std::memory_order_release);
  return 0;
}

// Zero is accepted, to act as a machine without devices. Device state and generations are
// untouched; a thread whose current device falls outside the new count gets an error from its next
// check.
int set_device_count(int count) {
  if (count < 0 || count > max_devices) return error_invalid_value;
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  d.count_override = count;
  return 0;
}

void reset_devices() {
  Devices& d = devices();
  std::lock_guard lock(d.mutex);
  d.count_override = -1;
  d.process_fault.store(0, std::memory_order_release);
  d.process_fault_text.clear();
  // Covers the whole table and not just the devices counted now, since a lowered count may have
  // hidden some with faults or overrides. `used` is skipped: live allocations still give their
  // bytes back later, and from a zeroed count that would wrap.
  for (DeviceState& s : d.state) {
    s.fault.store(0, std::memory_order_release);
    s.fault_text.clear();
    s.withheld = 0;
    s.cc_major = -1;
    s.cc_minor = -1;
    s.shared_optin = 0;
    s.generation.store(new_generation(), std::memory_order_release);
  }
}

int get_device_count(int* count) {
  if (count == nullptr) return report(error_invalid_value);
  *count = 0;
  if (!settings().valid) return report(error_initialization);
  Devices& d = devices();
  {
    std::lock_guard lock(d.mutex);
    *count = device_count_locked(d);
  }
  return report(*count == 0 ? error_no_device : 0);
}

// Selecting a device makes its context current, which a poisoned process no longer has.
int set_device(int device) {
  // Comes before the check of `device`, so a call with a bad number also counts towards the armed
  // failure.
  if (int error = injected_error(TVX_SIM_OP_SET_DEVICE)) return report(error);
  if (int error = check_device(device)) return report(error);
  // The switch stands even when the next line answers a process-wide fault.
  current = device;
  return report(devices().process_fault.load(std::memory_order_acquire));
}

int get_device(int* device) {
  if (device == nullptr) return report(error_invalid_value);
  return report(current_device(device));
}

int get_context_id(std::uint64_t* id) {
  if (id == nullptr) return report(error_invalid_value);
  int device = 0;
  // context_generation indexes the table without a check, so the device has to be validated first.
  if (int error = current_device(&device)) return report(error);
  *id = context_generation(device);
  return 0;
}

int get_device_properties(DeviceProperties* properties, int device) {
  if (properties == nullptr) return report(error_invalid_value);
  if (int error = injected_error(TVX_SIM_OP_PROPERTIES)) return report(error);
  if (int error = check_device(device)) return report(error);
  DeviceProperties p{};
  // `p` starts zeroed and at most 255 characters are copied, so the name always ends in a null
  // character.
  std::strncpy(p.name, "tvx CPU device", sizeof p.name - 1);
  // This call and shared_memory_optin below lock the table themselves, so the mutex must not be
  // held here.
  compute_capability(device, &p.major, &p.minor);
  p.multiprocessor_count = settings().multiprocessor_count;
  p.total_global_memory = settings().total_memory;
  p.shared_memory_per_block = shared_memory_per_block;
  p.shared_memory_per_block_optin = shared_memory_optin(device);
  p.shared_memory_per_multiprocessor = shared_memory_per_multiprocessor;
  p.reserved_shared_memory_per_block = reserved_shared_memory_per_block;
  p.max_threads_per_block = max_threads_per_block;
  p.max_threads_dim[0] = max_block_dim_x;
  p.max_threads_dim[1] = max_block_dim_y;
  p.max_threads_dim[2] = max_block_dim_z;
  p.max_grid_size[0] = static_cast<int>(max_grid_dim_x);
  p.max_grid_size[1] = max_grid_dim_y;
  p.max_grid_size[2] = max_grid_dim_z;
  p.max_threads_per_multiprocessor = max_threads_per_multiprocessor;
  p.max_blocks_per_multiprocessor = max_blocks_per_multiprocessor;
  p.registers_per_multiprocessor = registers_per_multiprocessor;
  p.warp_size = warp_size;
  *properties = p;
  return 0;
}

}  // namespace tvx::sim
