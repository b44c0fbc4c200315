#pragma once
// Per-kernel attributes of the CPU device, keyed by the kernel's address. As in a CUDA module,
// a kernel's static shared memory belongs to the kernel; its dynamic shared-memory attribute
// is one value per kernel and device for the whole process, whichever host thread set it.
// From the CUDA Runtime API reference as this project reads it: cudaFuncSetAttribute with
// cudaFuncAttributeMaxDynamicSharedMemorySize acts on the function for the current device, and
// "the sum of this value and the function attribute sharedSizeBytes cannot exceed the device
// attribute cudaDevAttrMaxSharedMemoryPerBlockOptin"; cudaFuncGetAttributes reports
// sharedSizeBytes (static) and maxDynamicSharedSizeBytes; cudaDeviceReset destroys the
// device's primary context and with it the attributes set in it.

#include <cstddef>

namespace tvx::sim {

inline constexpr int func_attribute_max_dynamic_shared_memory_size = 8;

// Sets a kernel attribute on the current device. Only
// func_attribute_max_dynamic_shared_memory_size is known (other attributes are
// error_invalid_value): the most dynamic shared memory a launch of `kernel` may ask for; with
// the kernel's static shared memory it must stay within the device's opt-in limit (else
// error_invalid_value). error_invalid_device_function for a null kernel, error_no_kernel_image
// on a device whose compute capability is not 12.0.
int func_set_attribute(const void* kernel, int attribute, int value);

// Tells the CPU device how much static shared memory `kernel` declares (default 0), as a CUDA
// module records it when it is built: kernel files register it when the program starts, so the
// attribute call, the launch limit and occupancy count it before the first launch, and a
// block that declares more faults. At most 48 KiB (else error_invalid_value). It is the
// kernel's for good: no reset forgets it.
int set_kernel_static_shared_memory(const void* kernel, std::size_t bytes);

std::size_t kernel_static_shared_memory(const void* kernel);

// What cudaFuncGetAttributes tells of a kernel on the current device: its static shared memory
// and its dynamic shared-memory attribute. error_invalid_device_function for a null kernel,
// error_invalid_value for a null output, the device's errors and sticky fault.
struct FuncAttributes {
  std::size_t shared_size_bytes;
  int max_dynamic_shared_size_bytes;
};
int func_get_attributes(FuncAttributes* attributes, const void* kernel);

// The most dynamic shared memory a launch of `kernel` on `device` may ask for: 48 KiB less its
// static shared memory unless raised by func_set_attribute.
std::size_t kernel_dynamic_shared_limit(const void* kernel, int device);

// Forgets the attributes set on `device` (a device reset).
void forget_kernel_attributes(int device);

// Forgets the attributes set on every device (tvx_sim_reset).
void reset_kernel_attributes();

// 0 when the kernel operations may run on the current device: it exists, carries no sticky
// fault and has the compute capability the kernels are built for.
int check_kernel_device(int device);

}  // namespace tvx::sim
