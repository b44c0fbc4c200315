// The runtime layer on the CUDA runtime.

#include <cuda.h>
#include <cuda_runtime.h>

#include <cstring>

#include "pack/runtime/gpu_runtime.h"

namespace tvx::gpu {
namespace {

// The runtime is linked in; it is usable once the driver reports a version (a machine
// without the driver reports 0).
bool bound() {
  // The static initialiser runs once, even when several threads arrive together, and its answer
  // stands for the rest of the process: a driver that fails this first query is not asked again.
  static const bool ok = [] {
    int version = 0;
    return cudaDriverGetVersion(&version) == cudaSuccess && version > 0;
  }();
  return ok;
}

// The opaque handles are CUDA's own pointers under another type, so the casts only change the type
// and a null stream stays null, which CUDA takes as the default stream.
cudaStream_t to_cuda(Stream stream) { return reinterpret_cast<cudaStream_t>(stream); }
cudaEvent_t to_cuda(Event event) { return reinterpret_cast<cudaEvent_t>(event); }
// The enumerators of MemcpyKind carry CUDA's own numbers, for example memcpy_device_to_host is 2,
// as cudaMemcpyDeviceToHost is, so a plain cast is enough.
cudaMemcpyKind to_cuda(MemcpyKind kind) { return static_cast<cudaMemcpyKind>(kind); }

// The driver's context queries, looked up once; null where the driver lacks them.
struct ContextQueries {
  CUresult (*get_current)(CUcontext*) = nullptr;
  CUresult (*get_id)(CUcontext, unsigned long long*) = nullptr;
};

const ContextQueries& context_queries() {
  static const ContextQueries queries = [] {
    ContextQueries q;
    void* function = nullptr;
    cudaDriverEntryPointQueryResult found = cudaDriverEntryPointSymbolNotFound;
    // Version 12000 asks for the function as CUDA 12.0 declares it. The call can succeed without
    // finding the symbol, so the query result is tested as well before the pointer is kept.
    if (cudaGetDriverEntryPointByVersion("cuCtxGetCurrent", &function, 12000, cudaEnableDefault,
                                         &found) == cudaSuccess &&
        found == cudaDriverEntryPointSuccess) {
      q.get_current = reinterpret_cast<CUresult (*)(CUcontext*)>(function);
    }
    // Set back, so that a success left by the first lookup cannot be taken for an answer to the
    // second.
    found = cudaDriverEntryPointSymbolNotFound;
    if (cudaGetDriverEntryPointByVersion("cuCtxGetId", &function, 12000, cudaEnableDefault,
                                         &found) == cudaSuccess &&
        found == cudaDriverEntryPointSuccess) {
      q.get_id = reinterpret_cast<CUresult (*)(CUcontext, unsigned long long*)>(function);
    }
    return q;
  }();
  return queries;
}

}  // namespace

// The one-line forwarders share this form: bound() is asked first, so the operation is not tried
// without a driver, and CUDA's error code is returned unchanged, cudaError_t converting to int.
Error set_device(int device) { return bound() ? cudaSetDevice(device) : error_not_supported; }

// From the CUDA Runtime and Driver API references as this project reads them: since CUDA 12.0
// cudaSetDevice initialises the device's primary context and makes it current; cuCtxGetId
// gives an id unique to that context for the life of the process; cudaDeviceReset destroys the
// primary context, and the next runtime call on the device makes a new one.
Error current_context_id(std::uint64_t* id) {
  if (!bound()) return error_not_supported;
  if (id == nullptr) return cudaErrorInvalidValue;
  const ContextQueries& q = context_queries();
  // The id needs both functions; with either one missing the caller gets error_not_supported, the
  // same answer as without a driver.
  if (q.get_current == nullptr || q.get_id == nullptr) return error_not_supported;
  CUcontext context = nullptr;
  unsigned long long value = 0;
  // The tests run left to right, so get_id is called only with a context that get_current reported
  // and that is not null. A thread with no current context gets the invalid-handle error, and *id
  // is left unwritten.
  if (q.get_current(&context) != CUDA_SUCCESS || context == nullptr ||
      q.get_id(context, &value) != CUDA_SUCCESS) {
    return cudaErrorInvalidResourceHandle;
  }
  *id = value;
  return success;
}

Error get_device_properties(DeviceProperties* properties, int device) {
  if (!bound()) return error_not_supported;
  if (properties == nullptr) return cudaErrorInvalidValue;
  cudaDeviceProp p{};
  // Read into a local first, so a failing query leaves the caller's structure untouched.
  if (cudaError_t error = cudaGetDeviceProperties(&p, device)) return error;
  // The copy below takes the whole name array, terminator included, so both arrays must have the
  // same size; a different size in CUDA's structure stops the build here.
  static_assert(sizeof properties->name == sizeof p.name);
  // Qualified, because a plain memcpy inside this namespace would find the layer's own device
  // copy.
  std::memcpy(properties->name, p.name, sizeof properties->name);
  properties->major = p.major;
  properties->minor = p.minor;
  properties->multiprocessor_count = p.multiProcessorCount;
  properties->total_global_memory = p.totalGlobalMem;
  properties->shared_memory_per_block = p.sharedMemPerBlock;
  properties->shared_memory_per_block_optin = p.sharedMemPerBlockOptin;
  properties->shared_memory_per_multiprocessor = p.sharedMemPerMultiprocessor;
  properties->max_threads_per_block = p.maxThreadsPerBlock;
  properties->warp_size = p.warpSize;
  return success;
}

Error get_device_count(int* count) {
  return bound() ? cudaGetDeviceCount(count) : error_not_supported;
}

Error mem_get_info(std::size_t* free, std::size_t* total) {
  return bound() ? cudaMemGetInfo(free, total) : error_not_supported;
}

Error malloc(void** pointer, std::size_t size) {
  return bound() ? cudaMalloc(pointer, size) : error_not_supported;
}

Error free(void* pointer) { return bound() ? cudaFree(pointer) : error_not_supported; }

Error host_alloc(void** pointer, std::size_t size, unsigned flags) {
  return bound() ? cudaHostAlloc(pointer, size, flags) : error_not_supported;
}

Error host_get_device_pointer(void** device_pointer, void* host_pointer, unsigned flags) {
  return bound() ? cudaHostGetDevicePointer(device_pointer, host_pointer, flags)
                 : error_not_supported;
}

Error free_host(void* pointer) { return bound() ? cudaFreeHost(pointer) : error_not_supported; }

Error memcpy(void* destination, const void* source, std::size_t count, MemcpyKind kind) {
  return bound() ? cudaMemcpy(destination, source, count, to_cuda(kind)) : error_not_supported;
}

Error memcpy_async(void* destination, const void* source, std::size_t count, MemcpyKind kind,
                   Stream stream) {
  return bound() ? cudaMemcpyAsync(destination, source, count, to_cuda(kind), to_cuda(stream))
                 : error_not_supported;
}

Error memset(void* destination, int value, std::size_t count) {
  return bound() ? cudaMemset(destination, value, count) : error_not_supported;
}

Error memset_async(void* destination, int value, std::size_t count, Stream stream) {
  return bound() ? cudaMemsetAsync(destination, value, count, to_cuda(stream))
                 : error_not_supported;
}

Error stream_create_with_flags(Stream* stream, unsigned flags) {
  return bound() ? cudaStreamCreateWithFlags(reinterpret_cast<cudaStream_t*>(stream), flags)
                 : error_not_supported;
}

Error stream_synchronize(Stream stream) {
  return bound() ? cudaStreamSynchronize(to_cuda(stream)) : error_not_supported;
}

Error stream_destroy(Stream stream) {
  return bound() ? cudaStreamDestroy(to_cuda(stream)) : error_not_supported;
}

Error device_synchronize() { return bound() ? cudaDeviceSynchronize() : error_not_supported; }

Error event_create(Event* event) {
  return bound() ? cudaEventCreate(reinterpret_cast<cudaEvent_t*>(event)) : error_not_supported;
}

Error event_record(Event event, Stream stream) {
  return bound() ? cudaEventRecord(to_cuda(event), to_cuda(stream)) : error_not_supported;
}

Error event_synchronize(Event event) {
  return bound() ? cudaEventSynchronize(to_cuda(event)) : error_not_supported;
}

// Both events must have been recorded and completed: CUDA answers cudaErrorNotReady, 600, while
// one is still pending, so synchronise on the end event before asking.
Error event_elapsed_time(float* milliseconds, Event start, Event end) {
  return bound() ? cudaEventElapsedTime(milliseconds, to_cuda(start), to_cuda(end))
                 : error_not_supported;
}

Error event_destroy(Event event) {
  return bound() ? cudaEventDestroy(to_cuda(event)) : error_not_supported;
}

Error func_get_attributes(FuncAttributes* attributes, const void* kernel) {
  if (!bound()) return error_not_supported;
  if (attributes == nullptr) return cudaErrorInvalidValue;
  cudaFuncAttributes a{};
  // CUDA's structure has more fields than the layer's; only the two that FuncAttributes declares
  // are copied, and only after the query has succeeded.
  if (cudaError_t error = cudaFuncGetAttributes(&a, kernel)) return error;
  attributes->shared_size_bytes = a.sharedSizeBytes;
  attributes->max_dynamic_shared_size_bytes = a.maxDynamicSharedSizeBytes;
  return success;
}

// The attribute number is CUDA's own: func_attribute_max_dynamic_shared_memory_size is 8, the
// value of cudaFuncAttributeMaxDynamicSharedMemorySize, so it is cast and not mapped.
Error func_set_attribute(const void* kernel, int attribute, int value) {
  return bound() ? cudaFuncSetAttribute(kernel, static_cast<cudaFuncAttribute>(attribute), value)
                 : error_not_supported;
}

Error occupancy_max_active_blocks_per_multiprocessor(int* blocks, const void* kernel,
                                                     int block_size, std::size_t dynamic_shared,
                                                     unsigned flags) {
  return bound() ? cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                       blocks, kernel, block_size, dynamic_shared, flags)
                 : error_not_supported;
}

// Without a driver this answers 801 at every call, as there is no error to clear; sticky_fault()
// then reads 801 twice and reports it as a lasting fault.
Error get_last_error() { return bound() ? cudaGetLastError() : error_not_supported; }

const char* get_error_string(Error error) {
  return bound() ? cudaGetErrorString(static_cast<cudaError_t>(error)) : "";
}

Error get_driver_entry_point_by_version(const char* symbol, void** function, unsigned version,
                                        unsigned long long flags, int* query_result) {
  if (!bound()) return error_not_supported;
  // Starts as not found, so that query_result gets a defined value even when the call fails before
  // writing one.
  cudaDriverEntryPointQueryResult result = cudaDriverEntryPointSymbolNotFound;
  cudaError_t error = cudaGetDriverEntryPointByVersion(symbol, function, version, flags, &result);
  // The entry_point constants have the numbers of CUDA's enumeration, 0 for found, 1 for symbol
  // not found and 2 for version not sufficient, so a cast is enough.
  if (query_result != nullptr) *query_result = static_cast<int>(result);
  return error;
}

}  // namespace tvx::gpu
