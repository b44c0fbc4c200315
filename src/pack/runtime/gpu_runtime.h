#pragma once
// The pack's runtime layer: the only way its host code reaches the device. It offers exactly
// the runtime operations the pack uses, with the runtime's error numbering, and has two
// implementations: one forwarding to the CUDA runtime (TVX_GPU=cuda), one to the CPU device
// (TVX_GPU=cpu).
//
// The runtime is bound once per process, at the first call of any operation. If binding
// fails (no driver), every operation answers error_not_supported and get_error_string gives
// an empty text.
//
// Kernel launches are not here: the launch helper of the device code makes them, and their
// errors are read back with get_last_error().

#include <cstddef>
#include <cstdint>

namespace tvx::gpu {

// A runtime error number: 0 is success, anything else a failure, numbered as the CUDA runtime
// numbers them so that messages read the same on both back ends.
using Error = int;

inline constexpr Error success = 0;
inline constexpr Error error_invalid_value = 1;
inline constexpr Error error_memory_allocation = 2;
inline constexpr Error error_initialization = 3;
inline constexpr Error error_invalid_configuration = 9;
inline constexpr Error error_invalid_device_function = 98;
inline constexpr Error error_no_device = 100;
inline constexpr Error error_invalid_device = 101;
inline constexpr Error error_no_kernel_image = 209;
inline constexpr Error error_invalid_resource_handle = 400;
inline constexpr Error error_not_ready = 600;
inline constexpr Error error_illegal_address = 700;
inline constexpr Error error_launch_out_of_resources = 701;
inline constexpr Error error_misaligned_address = 716;
inline constexpr Error error_launch_failure = 719;
inline constexpr Error error_not_supported = 801;

// What the pack reads of a device.
struct DeviceProperties {
  char name[256];
  int major;
  int minor;
  int multiprocessor_count;
  std::size_t total_global_memory;
  std::size_t shared_memory_per_block;        // without opting in
  std::size_t shared_memory_per_block_optin;  // the most a kernel attribute can allow
  std::size_t shared_memory_per_multiprocessor;
  int max_threads_per_block;
  int warp_size;
};

// Streams and events are opaque handles; the null stream is the device's default stream.
struct StreamObject;
using Stream = StreamObject*;
struct EventObject;
using Event = EventObject*;

enum MemcpyKind : int {
  memcpy_host_to_device = 1,
  memcpy_device_to_host = 2,
  memcpy_device_to_device = 3,
};

inline constexpr unsigned host_alloc_portable = 1;
inline constexpr unsigned host_alloc_mapped = 2;
inline constexpr unsigned stream_non_blocking = 1;
inline constexpr int func_attribute_max_dynamic_shared_memory_size = 8;
inline constexpr unsigned occupancy_default = 0;

// Results of the driver entry-point query.
inline constexpr int entry_point_found = 0;
inline constexpr int entry_point_symbol_not_found = 1;
inline constexpr int entry_point_version_not_sufficient = 2;

// A tensor map: the driver's opaque 128-byte descriptor of a tiled global tensor, 128-byte
// aligned where the copy engine reads it.
struct alignas(128) TensorMap {
  unsigned char opaque[128];
};
static_assert(sizeof(TensorMap) == 128);

// The driver's tiled tensor-map encoder, as the entry-point query hands it out. Arguments:
// map, element type, rank, global address, global sizes (rank), global strides in bytes
// (rank - 1), box sizes (rank), element strides (rank), interleave, swizzle, L2 promotion,
// out-of-bounds fill. Returns the driver's result, 0 on success.
using EncodeTensorMapTiled = int (*)(TensorMap* map, int data_type, std::uint32_t rank,
                                     void* global_address, const std::uint64_t* global_dim,
                                     const std::uint64_t* global_strides,
                                     const std::uint32_t* box_dim,
                                     const std::uint32_t* element_strides, int interleave,
                                     int swizzle, int l2_promotion, int oob_fill);

// Encoder argument values the pack passes.
inline constexpr int tensor_map_data_type_uint8 = 0;
inline constexpr int tensor_map_interleave_none = 0;
inline constexpr int tensor_map_swizzle_64b = 2;
inline constexpr int tensor_map_swizzle_128b = 3;
inline constexpr int tensor_map_l2_promotion_256b = 3;
inline constexpr int tensor_map_oob_fill_none = 0;

// Devices. The context id names the current device's context (call it after set_device): a
// device reset, by the pack or by its host, makes a new context with a new id, so what is
// cached per device can tell that it is stale.
Error set_device(int device);
Error current_context_id(std::uint64_t* id);
Error get_device_properties(DeviceProperties* properties, int device);
Error get_device_count(int* count);
Error mem_get_info(std::size_t* free, std::size_t* total);

// Memory. Device allocations of the current device; mapped host memory (flags
// host_alloc_portable | host_alloc_mapped) whose device pointer kernels write directly.
Error malloc(void** pointer, std::size_t size);
Error free(void* pointer);
Error host_alloc(void** pointer, std::size_t size, unsigned flags);
Error host_get_device_pointer(void** device_pointer, void* host_pointer, unsigned flags);
Error free_host(void* pointer);

// Copies and fills. The synchronous ones run on the default stream; the asynchronous ones
// are queued on `stream` in order with its other work.
Error memcpy(void* destination, const void* source, std::size_t count, MemcpyKind kind);
Error memcpy_async(void* destination, const void* source, std::size_t count, MemcpyKind kind,
                   Stream stream);
Error memset(void* destination, int value, std::size_t count);
Error memset_async(void* destination, int value, std::size_t count, Stream stream);

// Streams and synchronisation.
Error stream_create_with_flags(Stream* stream, unsigned flags);
Error stream_synchronize(Stream stream);
Error stream_destroy(Stream stream);
Error device_synchronize();

// Events, for timing: elapsed milliseconds between two recorded events.
Error event_create(Event* event);
Error event_record(Event event, Stream stream);
Error event_synchronize(Event event);
Error event_elapsed_time(float* milliseconds, Event start, Event end);
Error event_destroy(Event event);

// Kernels, named by their address. A kernel's attributes on the current device: its static
// shared memory and its dynamic shared-memory attribute, which is one value per kernel and
// device for the whole process, whichever thread sets it.
struct FuncAttributes {
  std::size_t shared_size_bytes;
  int max_dynamic_shared_size_bytes;
};
Error func_get_attributes(FuncAttributes* attributes, const void* kernel);
Error func_set_attribute(const void* kernel, int attribute, int value);
Error occupancy_max_active_blocks_per_multiprocessor(int* blocks, const void* kernel,
                                                     int block_size, std::size_t dynamic_shared,
                                                     unsigned flags);

// Errors. get_last_error returns and clears the calling thread's last error (launch errors
// included); a device fault stays. get_error_string never returns null.
Error get_last_error();
const char* get_error_string(Error error);

// Looks up a driver function, e.g. "cuTensorMapEncodeTiled" at version 12000 with flags 0.
// The function is null when the driver lacks it; `query_result` (may be null) then says why.
Error get_driver_entry_point_by_version(const char* symbol, void** function, unsigned version,
                                        unsigned long long flags, int* query_result);

}  // namespace tvx::gpu
