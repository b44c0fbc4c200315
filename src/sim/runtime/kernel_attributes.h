#pragma once
// Per-kernel attributes of the CPU device, keyed by the kernel's address.

#include <cstddef>

namespace tvx::sim {

inline constexpr int func_attribute_max_dynamic_shared_memory_size = 8;

// Sets a kernel attribute. Only func_attribute_max_dynamic_shared_memory_size is known (other
// attributes are error_invalid_value): the most dynamic shared memory a launch of `kernel` may
// ask for; with the kernel's static shared memory it must stay within the 101376-byte opt-in
// limit (else error_invalid_value). error_invalid_device_function for a null kernel,
// error_no_kernel_image on a device whose compute capability is not 12.0.
int func_set_attribute(const void* kernel, int attribute, int value);

// Tells the CPU device how much static shared memory `kernel` declares (default 0), for the
// launch limit and occupancy. At most 48 KiB (else error_invalid_value); meant for the code
// that runs kernels, which knows their shared storage.
int set_kernel_static_shared_memory(const void* kernel, std::size_t bytes);

std::size_t kernel_static_shared_memory(const void* kernel);

// The most dynamic shared memory a launch of `kernel` may ask for: 48 KiB less its static
// shared memory unless raised by func_set_attribute.
std::size_t kernel_dynamic_shared_limit(const void* kernel);

// Forgets every kernel's attributes and static shared memory (tvx_sim_reset).
void reset_kernel_attributes();

// 0 when the kernel operations may run on the current device: it exists, carries no sticky
// fault and has the compute capability the kernels are built for.
int check_kernel_device(int device);

}  // namespace tvx::sim
