#pragma once
// Owners of device memory and of mapped host memory. Freeing needs the owning device to be
// the current one; the session selects it before it releases anything.

#include <cstddef>
#include <utility>

#include "pack/runtime/gpu_runtime.h"

namespace tvx::pack {

class DeviceBuffer {
 public:
  DeviceBuffer() = default;
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  DeviceBuffer(DeviceBuffer&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
    if (this != &other) {
      release();
      pointer_ = std::exchange(other.pointer_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~DeviceBuffer() { release(); }

  // Allocates `size` bytes, a size of 0 as 1 byte, after releasing what the buffer held.
  gpu::Error allocate(std::size_t size);
  void release() noexcept;

  void* get() const { return pointer_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(pointer_);
  }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  void* pointer_ = nullptr;
  std::size_t size_ = 0;
};

// Page-locked host memory that kernels write directly (portable and mapped), zeroed when
// allocated, with its device address.
class MappedArea {
 public:
  MappedArea() = default;
  MappedArea(const MappedArea&) = delete;
  MappedArea& operator=(const MappedArea&) = delete;
  ~MappedArea() { release(); }

  gpu::Error allocate(std::size_t size);
  void release() noexcept;

  unsigned char* host() const { return host_; }
  void* device() const { return device_; }

 private:
  unsigned char* host_ = nullptr;
  void* device_ = nullptr;
};

}  // namespace tvx::pack
