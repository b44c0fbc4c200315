/*
 * Remembers device properties and kernel shared-memory limits together with the id of the context
 * they were read in, and reads them again when that id changes. Both lookups hold one process-wide
 * lock from the check to the copy out, so threads do not see a half-filled entry.
 */
#include "pack/runtime/context_cache.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace tvx::gpu {
namespace {

struct CachedProperties {
  std::uint64_t context = 0;
  DeviceProperties properties{};
};

struct CachedLimit {
  std::uint64_t context = 0;
  std::size_t limit = 0;
};

struct Cache {
  std::mutex mutex;
  std::map<int, CachedProperties> properties;
  std::map<std::pair<const void*, int>, CachedLimit> limits;
};

Cache& cache() {
  // Allocated once and not freed, so it stays usable while other static objects are destroyed at
  // exit.
  static Cache* c = new Cache;
  return *c;
}

// Context ids start at 1 on both back ends; 0 stands for one that cannot be read.
std::uint64_t context_id() {
  std::uint64_t id = 0;
  return current_context_id(&id) == success ? id : 0;
}

}  // namespace

Error context_properties(int device, DeviceProperties* properties) {
  const std::uint64_t context = context_id();
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  CachedProperties& entry = c.properties[device];
  // A new entry has context 0, which matches no real id, so the first call reads the device.
  if (context == 0 || entry.context != context) {
    // Reset before the query, so a failed read is not taken for a cached one next time.
    entry.context = 0;
    if (const Error error = get_device_properties(&entry.properties, device)) return error;
    entry.context = context;
  }
  *properties = entry.properties;
  return success;
}

Error raise_dynamic_shared_limit(const void* kernel, int device, std::size_t optin,
                                 std::size_t* limit) {
  const std::uint64_t context = context_id();
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  CachedLimit& entry = c.limits[{kernel, device}];
  if (context == 0 || entry.context != context) {
    entry.context = 0;
    FuncAttributes attributes{};
    if (const Error error = func_get_attributes(&attributes, kernel)) return error;
    // An `optin` of 102400 with 2400 static bytes leaves 100000; a kernel whose static part
    // exceeds `optin` gets 0 rather than a wrapped value.
    const std::size_t most =
        optin > attributes.shared_size_bytes ? optin - attributes.shared_size_bytes : 0;
    // The attribute is written only to raise it, so a larger value already in place stays.
    if (std::size_t(attributes.max_dynamic_shared_size_bytes) < most) {
      if (const Error error = func_set_attribute(
              kernel, func_attribute_max_dynamic_shared_memory_size, int(most))) {
        return error;
      }
    }
    entry = {context, most};
  }
  *limit = entry.limit;
  return success;
}

}  // namespace tvx::gpu
