/*
 * Keeps two process-wide tables about kernels behind one mutex: static shared memory by kernel,
 * and the dynamic limit by kernel and device. The attribute calls validate the current device
 * first and then read or write the tables under the lock; the dynamic limit falls back to a figure
 * computed from the static one when nothing was set. Resets clear entries of the dynamic table
 * alone.
 */
#include "sim/runtime/kernel_attributes.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/limits.h"

namespace tvx::sim {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, std::size_t> static_shared;
  std::map<std::pair<const void*, int>, std::size_t> max_dynamic_shared;  // by kernel, device
};

// Built on first use and never destroyed, so kernel files may register during static
// initialisation in whatever order, and late calls at program exit still find it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The caller holds r.mutex. Uses find rather than operator[], so asking about an unknown kernel
// adds no entry.
std::size_t static_shared_locked(Registry& r, const void* kernel) {
  auto it = r.static_shared.find(kernel);
  return it == r.static_shared.end() ? 0 : it->second;
}

}  // namespace

void forget_kernel_attributes(int device) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.max_dynamic_shared,
                [device](const auto& entry) { return entry.first.second == device; });
}

void reset_kernel_attributes() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.max_dynamic_shared.clear();
}

int check_kernel_device(int device) {
  if (int error = check_device(device)) return error;
  // A sticky fault is answered before a capability mismatch. Errors are returned without report(),
  // which is left to the caller.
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
  // With 4096 static bytes and an opt-in limit of 101376, a value of 97280 is accepted and 97281
  // is refused.
  if (static_shared_locked(r, kernel) + static_cast<std::size_t>(value) >
      shared_memory_optin(device)) {
    return report(error_invalid_value);
  }
  r.max_dynamic_shared[{kernel, device}] = static_cast<std::size_t>(value);
  return 0;
}

int set_kernel_static_shared_memory(const void* kernel, std::size_t bytes) {
  if (kernel == nullptr) return error_invalid_device_function;
  // This bound keeps the subtraction in dynamic_limit_locked from wrapping below zero.
  if (bytes > shared_memory_per_block) return error_invalid_value;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.static_shared[kernel] = bytes;
  return 0;
}

std::size_t kernel_static_shared_memory(const void* kernel) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_shared_locked(r, kernel);
}

namespace {

// The caller holds r.mutex. A stored 0 is a real limit of 0, not a return to the default. Without
// an entry, 4096 static bytes leave 49152 - 4096 = 45056.
std::size_t dynamic_limit_locked(Registry& r, const void* kernel, int device) {
  auto it = r.max_dynamic_shared.find({kernel, device});
  if (it != r.max_dynamic_shared.end()) return it->second;
  return shared_memory_per_block - static_shared_locked(r, kernel);
}

}  // namespace

std::size_t kernel_dynamic_shared_limit(const void* kernel, int device) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return dynamic_limit_locked(r, kernel, device);
}

int func_get_attributes(FuncAttributes* attributes, const void* kernel) {
  if (kernel == nullptr) return report(error_invalid_device_function);
  if (attributes == nullptr) return report(error_invalid_value);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int error = check_kernel_device(device)) return report(error);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  attributes->shared_size_bytes = static_shared_locked(r, kernel);
  // The cast to int loses nothing: stored values came from a non-negative int, and the default is
  // at most 49152.
  attributes->max_dynamic_shared_size_bytes =
      static_cast<int>(dynamic_limit_locked(r, kernel, device));
  return 0;
}

}  // namespace tvx::sim
