// The runtime layer on the CPU device.

#include <atomic>
#include <cstring>

#include "pack/runtime/gpu_runtime.h"
#include "sim/runtime/devices.h"
#include "sim/runtime/entry_point.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/event.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/memory.h"
#include "sim/runtime/occupancy.h"
#include "sim/runtime/stream.h"

namespace tvx::gpu {
namespace {

// The CPU device binds like a real driver would: only when it reports a version.
bool bound() {
  // Decided once for the process by the first caller, with other threads waiting for the result; a
  // failed query and a version of 0 both count as no device.
  static const bool ok = [] {
    int version = 0;
    return sim::driver_version(&version) == 0 && version > 0;
  }();
  return ok;
}

// Undoes the cast made when the handle was created: a Stream given out by stream_create_with_flags
// is a sim::Stream pointer under another type, and null stays null.
sim::Stream* to_sim(Stream stream) { return reinterpret_cast<sim::Stream*>(stream); }
sim::Event* to_sim(Event event) { return reinterpret_cast<sim::Event*>(event); }

// The CPU device's encoder takes the map as void*; the pack calls through
// EncodeTensorMapTiled, so it is handed a function of exactly that type.
using SimEncodeTensorMapTiled = int (*)(void*, int, std::uint32_t, void*, const std::uint64_t*,
                                        const std::uint64_t*, const std::uint32_t*,
                                        const std::uint32_t*, int, int, int, int);
// The encoder found by the latest successful lookup. It is null until
// get_driver_entry_point_by_version stores it, and atomic because one thread may look it up while
// another encodes.
std::atomic<SimEncodeTensorMapTiled> sim_encode_tiled{nullptr};

// Forwards its arguments unchanged to the stored encoder, with TensorMap* converting to void*.
// Calling that encoder directly through an EncodeTensorMapTiled pointer would be undefined in C++,
// because the first parameter has a different type.
int encode_tensor_map_tiled(TensorMap* map, int data_type, std::uint32_t rank, void* global_address,
                            const std::uint64_t* global_dim, const std::uint64_t* global_strides,
                            const std::uint32_t* box_dim, const std::uint32_t* element_strides,
                            int interleave, int swizzle, int l2_promotion, int oob_fill) {
  // Callers get this function's address only after an encoder has been stored, so the pointer
  // loaded here is not null.
  return sim_encode_tiled.load()(map, data_type, rank, global_address, global_dim, global_strides,
                                 box_dim, element_strides, interleave, swizzle, l2_promotion,
                                 oob_fill);
}

}  // namespace

// The CPU device's result is returned as it is, without translation, so its numbers must be those
// listed in gpu_runtime.h.
Error set_device(int device) { return bound() ? sim::set_device(device) : error_not_supported; }

Error current_context_id(std::uint64_t* id) {
  return bound() ? sim::get_context_id(id) : error_not_supported;
}

Error get_device_properties(DeviceProperties* properties, int device) {
  if (!bound()) return error_not_supported;
  // The null goes on to the CPU device, which chooses the error; the copying below is not reached.
  if (properties == nullptr) return sim::get_device_properties(nullptr, device);
  sim::DeviceProperties p{};
  if (Error error = sim::get_device_properties(&p, device)) return error;
  // Copies as many bytes as the layer's name array holds, 256, so p.name must be at least that
  // long.
  std::memcpy(properties->name, p.name, sizeof properties->name);
  properties->major = p.major;
  properties->minor = p.minor;
  properties->multiprocessor_count = p.multiprocessor_count;
  properties->total_global_memory = p.total_global_memory;
  properties->shared_memory_per_block = p.shared_memory_per_block;
  properties->shared_memory_per_block_optin = p.shared_memory_per_block_optin;
  properties->shared_memory_per_multiprocessor = p.shared_memory_per_multiprocessor;
  properties->max_threads_per_block = p.max_threads_per_block;
  properties->warp_size = p.warp_size;
  return success;
}

Error get_device_count(int* count) {
  return bound() ? sim::get_device_count(count) : error_not_supported;
}

Error mem_get_info(std::size_t* free, std::size_t* total) {
  return bound() ? sim::mem_get_info(free, total) : error_not_supported;
}

Error malloc(void** pointer, std::size_t size) {
  return bound() ? sim::device_malloc(pointer, size) : error_not_supported;
}

Error free(void* pointer) { return bound() ? sim::device_free(pointer) : error_not_supported; }

Error host_alloc(void** pointer, std::size_t size, unsigned flags) {
  return bound() ? sim::host_alloc(pointer, size, flags) : error_not_supported;
}

Error host_get_device_pointer(void** device_pointer, void* host_pointer, unsigned flags) {
  return bound() ? sim::host_get_device_pointer(device_pointer, host_pointer, flags)
                 : error_not_supported;
}

Error free_host(void* pointer) { return bound() ? sim::host_free(pointer) : error_not_supported; }

Error memcpy(void* destination, const void* source, std::size_t count, MemcpyKind kind) {
  return bound() ? sim::copy_memory(destination, source, count, kind) : error_not_supported;
}

Error memcpy_async(void* destination, const void* source, std::size_t count, MemcpyKind kind,
                   Stream stream) {
  return bound() ? sim::copy_memory_async(destination, source, count, kind, to_sim(stream))
                 : error_not_supported;
}

Error memset(void* destination, int value, std::size_t count) {
  return bound() ? sim::set_memory(destination, value, count) : error_not_supported;
}

Error memset_async(void* destination, int value, std::size_t count, Stream stream) {
  return bound() ? sim::set_memory_async(destination, value, count, to_sim(stream))
                 : error_not_supported;
}

Error stream_create_with_flags(Stream* stream, unsigned flags) {
  if (!bound()) return error_not_supported;
  sim::Stream* s = nullptr;
  // A local receives the pointer because Stream* and sim::Stream** are different types. A null
  // argument is passed on as null for the CPU device to refuse; the next line relies on that
  // refusal, since it writes through stream on success.
  Error error = sim::stream_create(stream == nullptr ? nullptr : &s, flags);
  if (error == success) *stream = reinterpret_cast<Stream>(s);
  return error;
}

Error stream_synchronize(Stream stream) {
  return bound() ? sim::stream_synchronize(to_sim(stream)) : error_not_supported;
}

Error stream_destroy(Stream stream) {
  return bound() ? sim::stream_destroy(to_sim(stream)) : error_not_supported;
}

Error device_synchronize() { return bound() ? sim::device_synchronize() : error_not_supported; }

Error event_create(Event* event) {
  if (!bound()) return error_not_supported;
  sim::Event* e = nullptr;
  // Same pattern as stream_create_with_flags: a null is forwarded, and the handle is written only
  // when the CPU device reports success.
  Error error = sim::event_create(event == nullptr ? nullptr : &e);
  if (error == success) *event = reinterpret_cast<Event>(e);
  return error;
}

Error event_record(Event event, Stream stream) {
  return bound() ? sim::event_record(to_sim(event), to_sim(stream)) : error_not_supported;
}

Error event_synchronize(Event event) {
  return bound() ? sim::event_synchronize(to_sim(event)) : error_not_supported;
}

Error event_elapsed_time(float* milliseconds, Event start, Event end) {
  return bound() ? sim::event_elapsed_time(milliseconds, to_sim(start), to_sim(end))
                 : error_not_supported;
}

Error event_destroy(Event event) {
  return bound() ? sim::event_destroy(to_sim(event)) : error_not_supported;
}

Error func_get_attributes(FuncAttributes* attributes, const void* kernel) {
  if (!bound()) return error_not_supported;
  sim::FuncAttributes a{};
  // A null structure goes on as null, and the two copies below count on the CPU device answering
  // it with an error.
  if (Error error = sim::func_get_attributes(attributes == nullptr ? nullptr : &a, kernel)) {
    return error;
  }
  attributes->shared_size_bytes = a.shared_size_bytes;
  attributes->max_dynamic_shared_size_bytes = a.max_dynamic_shared_size_bytes;
  return success;
}

Error func_set_attribute(const void* kernel, int attribute, int value) {
  return bound() ? sim::func_set_attribute(kernel, attribute, value) : error_not_supported;
}

Error occupancy_max_active_blocks_per_multiprocessor(int* blocks, const void* kernel,
                                                     int block_size, std::size_t dynamic_shared,
                                                     unsigned flags) {
  return bound() ? sim::occupancy_max_active_blocks_per_multiprocessor(blocks, kernel, block_size,
                                                                       dynamic_shared, flags)
                 : error_not_supported;
}

// sticky_fault() reads this twice in a row, so the CPU device has to clear an ordinary error on
// reading and keep only a lasting one.
Error get_last_error() { return bound() ? sim::get_last_error() : error_not_supported; }

const char* get_error_string(Error error) { return bound() ? sim::error_string(error) : ""; }

Error get_driver_entry_point_by_version(const char* symbol, void** function, unsigned version,
                                        unsigned long long flags, int* query_result) {
  if (!bound()) return error_not_supported;
  Error error = sim::get_driver_entry_point(symbol, function, version, flags, query_result);
  // The wrapper replaces this one symbol; other functions are returned as the CPU device gave
  // them. Testing error first keeps *function from being read after a failed call, and the null
  // test keeps a missing encoder from being stored.
  if (error == success && *function != nullptr &&
      std::strcmp(symbol, "cuTensorMapEncodeTiled") == 0) {
    // Stored before the wrapper's address is handed out, since the wrapper loads it when called. A
    // later lookup stores again, which also changes what earlier holders of the wrapper reach.
    sim_encode_tiled.store(reinterpret_cast<SimEncodeTensorMapTiled>(*function));
    *function = reinterpret_cast<void*>(&encode_tensor_map_tiled);
  }
  return error;
}

}  // namespace tvx::gpu
