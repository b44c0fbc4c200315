#pragma once
// Memory of the CPU device. A device allocation is an exact-size host allocation aligned to
// 256 bytes, so AddressSanitizer sees any access past its end; device memory is accounted per
// device and the free figure falls as allocations are made. A fresh allocation holds a junk
// pattern, as device memory holds whatever was there before, and each of its bytes is known
// to be unwritten until a copy, a fill or a kernel writes it: kernel reads of unwritten bytes
// are the initialisation check's faults. Mapped host memory is one set of
// bytes for host and kernels: its device pointer is its host pointer.
//
// Copies name their direction; the device side of a copy must lie inside one device
// allocation or mapped host allocation (else error_invalid_value). A copy or fill of 0 bytes
// does nothing and succeeds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/runtime/stream.h"
#include "sim/runtime/stream_order.h"

namespace tvx::sim {

inline constexpr unsigned char device_junk = 0xCB;

// For the initialisation check: the first byte of [address, address + bytes) that lies in a
// device allocation and that nothing wrote since it was allocated.
struct UnwrittenByte {
  std::size_t byte;  // index in the access
  std::size_t offset;  // in the allocation
  std::size_t allocation_bytes;
};
std::optional<UnwrittenByte> first_unwritten_device_byte(const void* address, std::size_t bytes);
void mark_device_bytes_written(const void* address, std::size_t bytes);

// For the stream-order check: the device allocation around `address` (its access log and its
// bounds) or, with a null log, the gap between allocations around it. Valid until the calling
// thread's next lookup.
struct DeviceSpan {
  const std::shared_ptr<AccessLog>* log;
  std::uintptr_t begin, end;
};
DeviceSpan device_span(const void* address);

inline constexpr int copy_host_to_device = 1;
inline constexpr int copy_device_to_host = 2;
inline constexpr int copy_device_to_device = 3;

inline constexpr unsigned host_alloc_portable = 1;
inline constexpr unsigned host_alloc_mapped = 2;
inline constexpr unsigned host_alloc_write_combined = 4;

// Allocates `size` bytes of device memory on the current device (size 0: a null pointer).
// error_memory_allocation when the device's free memory is smaller.
int device_malloc(void** pointer, std::size_t size);

// Frees device memory after the device finished its queued work, as the runtime does. A null
// pointer is fine; any pointer not returned by device_malloc is error_invalid_value.
int device_free(void* pointer);

// Allocates page-locked host memory; `flags` combine host_alloc_* (else error_invalid_value).
int host_alloc(void** pointer, std::size_t size, unsigned flags);

// The device pointer of mapped host memory (it is the host pointer). `flags` must be 0;
// memory not allocated mapped is error_invalid_value.
int host_get_device_pointer(void** device_pointer, void* host_pointer, unsigned flags);

// Frees host memory from host_alloc after all devices finished their queued work.
int host_free(void* pointer);

// Free and total device memory of the current device.
int mem_get_info(std::size_t* free, std::size_t* total);

// Copies on the default stream and waits for the copy (and for what it waits for).
// `kind` is a copy_* direction, else error_invalid_memcpy_direction. For the stream-order
// check, a device-to-host copy and one from pinned host memory count as complete when it
// returns; one from pageable host memory only once the default stream is next synchronised,
// as its data may still be on the way on a GPU.
int copy_memory(void* destination, const void* source, std::size_t count, int kind);

// Queues a copy on `stream` and returns at once.
int copy_memory_async(void* destination, const void* source, std::size_t count, int kind,
                      Stream* stream);

// Fills device memory with the byte `value` on the default stream. Like the runtime's, it
// returns before the fill has run, unless the memory is mapped host memory.
int set_memory(void* destination, int value, std::size_t count);

// Queues a fill on `stream`.
int set_memory_async(void* destination, int value, std::size_t count, Stream* stream);

// Queues a copy into a device symbol. On the CPU device a `__constant__` symbol is a plain
// global, so `symbol` is its address and the bytes land at symbol + offset. `kind` is
// copy_host_to_device or copy_device_to_device (else error_invalid_memcpy_direction); a null
// symbol is error_invalid_symbol.
int copy_to_symbol_async(const void* symbol, const void* source, std::size_t count,
                         std::size_t offset, int kind, Stream* stream);

// Frees every device allocation of `device` (a device reset; its work has finished).
void release_device_allocations(int device);

// Device and host allocations not yet freed.
int live_allocation_count();

}  // namespace tvx::sim
