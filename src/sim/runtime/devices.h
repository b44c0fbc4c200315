#pragma once
// Devices of the CPU device: how many there are, which one each host thread uses, and what
// they report. Counts, compute capability, multiprocessor count and memory size come from the
// settings (settings.h) and may be changed by fault injection (faults.h); the shared-memory
// and per-multiprocessor limits are those of limits.h.

#include <cstddef>
#include <cstdint>

namespace tvx::sim {

struct DeviceProperties {
  char name[256];
  int major;
  int minor;
  int multiprocessor_count;
  std::uint64_t total_global_memory;
  std::size_t shared_memory_per_block;
  std::size_t shared_memory_per_block_optin;
  std::size_t shared_memory_per_multiprocessor;
  std::size_t reserved_shared_memory_per_block;
  int max_threads_per_block;
  int max_threads_dim[3];
  int max_grid_size[3];
  int max_threads_per_multiprocessor;
  int max_blocks_per_multiprocessor;
  int registers_per_multiprocessor;
  int warp_size;
};

// Writes the number of devices. With none, writes 0 and returns error_no_device.
int get_device_count(int* count);

// Makes `device` the calling thread's current device (each host thread starts on device 0).
// error_invalid_device when there is no such device.
int set_device(int device);

// Writes the calling thread's current device.
int get_device(int* device);

// Resets the calling thread's current device, as cudaDeviceReset does: waits for its queued
// work, then destroys every allocation, stream and event made on it (their handles become
// invalid) and forgets the device's own sticky fault. Host allocations stay. A fault that
// poisons the process (errors.h) survives it and is answered.
int device_reset();

// Writes the id of the calling thread's current device's context: it changes at every device
// reset and tvx_sim_reset, never to an id it had before, as a CUDA context id does.
int get_context_id(std::uint64_t* id);

// Fills `properties` for `device`; error_invalid_device when there is no such device.
int get_device_properties(DeviceProperties* properties, int device);

}  // namespace tvx::sim
