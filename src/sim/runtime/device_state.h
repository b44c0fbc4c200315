#pragma once
// State of each device shared by the parts of the CPU device: validity, memory accounting,
// compute capability and the sticky fault a kernel left. Not for users of the device.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx::sim {

// 0 when `device` exists; else error_initialization (bad settings), error_no_device or
// error_invalid_device.
int check_device(int device);

// The calling thread's current device, checked as check_device does.
int current_device(int* device);

// The device's sticky fault, 0 when none: a fault that poisons the process (errors.h), else the
// device's own. Safe to call from any thread.
int device_fault(int device);
// Records a fault on the device; the first one stays until a reset of the device
// (clear_device_fault) or, for a fault that poisons the process, until reset_devices().
void raise_device_fault(int device, int error, const std::string& text);
// The text of the fault device_fault answers.
std::string device_fault_text(int device);
// A device reset: the device gets a new context generation and forgets its own fault; a fault
// that poisons the process stays.
void renew_context(int device);

// The generation of the device's context: it changes at every device reset, at
// reset_devices() and when fault injection changes what the device reports, never to a value
// it had before.
std::uint64_t context_generation(int device);

void compute_capability(int device, int* major, int* minor);
// The most shared memory a block may opt in to on the device.
std::size_t shared_memory_optin(int device);

// Device memory accounting: reserve_memory fails with error_memory_allocation when `bytes`
// exceed the free memory.
int reserve_memory(int device, std::uint64_t bytes);
void release_memory(int device, std::uint64_t bytes);
void memory_info(int device, std::uint64_t* free, std::uint64_t* total);

// Overrides set by fault injection.
int set_free_memory(int device, std::uint64_t bytes);
int set_compute_capability(int device, int major, int minor);
int set_shared_memory_optin(int device, std::uint64_t bytes);
int set_device_count(int count);
// Drops the overrides and the sticky faults of all devices and renews their contexts; memory in
// use stays accounted.
void reset_devices();

}  // namespace tvx::sim
