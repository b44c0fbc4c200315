#pragma once
// Checks that device operations of the CPU device make before they touch memory, where a GPU
// would fault on the access: each throws the DeviceFault the hardware's error would be, its
// text naming the block, the thread and `operation`.

#include <cstddef>

namespace tvx::sim {

// A null address is an illegal address; one not a multiple of `alignment` a misaligned one.
// `lane`, when not negative, names the lane of a warp collective that supplied the address.
void require_aligned(const void* address, std::size_t alignment, const char* operation,
                     int lane = -1);

// [address, address + bytes) must lie in the running block's shared memory (else an illegal
// address).
void require_shared(const void* address, std::size_t bytes, const char* operation, int lane = -1);

}  // namespace tvx::sim
