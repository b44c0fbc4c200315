/*
 * Keeps each kernel's static shared memory and optional dynamic limit in one mutex-guarded map
 * keyed by address. Setters create entries on demand, and a kernel without an entry reads as the
 * defaults, so kernels need no registration. Setting an attribute first requires a usable current
 * device, while recording static memory involves no device.
 */
#include "sim/runtime/kernel_attributes.h"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/limits.h"

namespace tvx::sim {
namespace {

struct Attributes {
  std::size_t static_shared = 0;
  // Empty means never set, which differs from an explicit 0: that one forbids all dynamic shared
  // memory.
  std::optional<std::size_t> max_dynamic_shared;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Attributes> kernels;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Returns a copy, so callers use the values after the lock is released.
Attributes attributes(const void* kernel) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.kernels.find(kernel);
  return it == r.kernels.end() ? Attributes{} : it->second;
}

}  // namespace

void reset_kernel_attributes() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.kernels.clear();
}

// The order decides which error wins: a missing device first, then its sticky fault, then a
// capability mismatch.
int check_kernel_device(int device) {
  if (int error = check_device(device)) return error;
  if (int fault = device_fault(device)) return fault;
  int major = 0, minor = 0;
  compute_capability(device, &major, &minor);
  if (major != kernel_cc_major || minor != kernel_cc_minor) return error_no_kernel_image;
  return 0;
}

int func_set_attribute(const void* kernel, int attribute, int value) {
  if (kernel == nullptr) return report(error_invalid_device_function);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int error = check_kernel_device(device)) return report(error);
  // Negative values must be refused before the cast below, which would turn them into huge sizes.
  if (attribute != func_attribute_max_dynamic_shared_memory_size || value < 0) {
    return report(error_invalid_value);
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Attributes& a = r.kernels[kernel];
  // With a limit of 101376 and 1376 bytes static, 100000 is accepted and 100001 refused. A refusal
  // keeps the earlier limit; an entry just created by the lookup still holds the defaults.
  if (a.static_shared + static_cast<std::size_t>(value) > shared_memory_optin(device)) {
    return report(error_invalid_value);
  }
  a.max_dynamic_shared = static_cast<std::size_t>(value);
  return 0;
}

int set_kernel_static_shared_memory(const void* kernel, std::size_t bytes) {
  if (kernel == nullptr) return error_invalid_device_function;
  if (bytes > shared_memory_per_block) return error_invalid_value;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.kernels[kernel].static_shared = bytes;
  return 0;
}

std::size_t kernel_static_shared_memory(const void* kernel) {
  return attributes(kernel).static_shared;
}

std::size_t kernel_dynamic_shared_limit(const void* kernel) {
  Attributes a = attributes(kernel);
  // With 16384 bytes static and no limit set, 49152 - 16384 = 32768 remain. The subtraction cannot
  // wrap, because the setter caps static memory at the same constant.
  return a.max_dynamic_shared.value_or(shared_memory_per_block - a.static_shared);
}

}  // namespace tvx::sim
