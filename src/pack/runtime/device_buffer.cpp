/*
 * Fills and empties the two memory owners through the runtime layer. Each allocate releases the
 * old block first and sets the members only after its last call has succeeded, so a failure leaves
 * the owner empty.
 */
#include "pack/runtime/device_buffer.h"

#include <cstring>

namespace tvx::pack {

gpu::Error DeviceBuffer::allocate(std::size_t size) {
  release();
  const std::size_t bytes = size == 0 ? 1 : size;
  void* pointer = nullptr;
  if (const gpu::Error error = gpu::malloc(&pointer, bytes)) return error;
  pointer_ = pointer;
  size_ = bytes;
  return gpu::success;
}

void DeviceBuffer::release() noexcept {
  if (pointer_ != nullptr) gpu::free(pointer_);
  pointer_ = nullptr;
  size_ = 0;
}

gpu::Error MappedArea::allocate(std::size_t size) {
  release();
  void* host = nullptr;
  if (const gpu::Error error =
          gpu::host_alloc(&host, size, gpu::host_alloc_portable | gpu::host_alloc_mapped)) {
    return error;
  }
  std::memset(host, 0, size);
  void* device = nullptr;
  // The members are not set yet, so the destructor would not free this block; a failed lookup has
  // to free it here.
  if (const gpu::Error error = gpu::host_get_device_pointer(&device, host, 0)) {
    gpu::free_host(host);
    return error;
  }
  host_ = static_cast<unsigned char*>(host);
  device_ = device;
  return gpu::success;
}

void MappedArea::release() noexcept {
  if (host_ != nullptr) gpu::free_host(host_);
  host_ = nullptr;
  device_ = nullptr;
}

}  // namespace tvx::pack
