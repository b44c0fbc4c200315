#pragma once
// Shared memory of a block on the CPU device. Each block gets its own, as on a GPU: a static
// part, where each `__shared__` declaration of the kernel (a site) gets a slot the first time a
// thread of the block reaches it, within the static size the kernel registered before its
// first launch (as a CUDA module knows it), and the dynamic part sized by the launch. Both
// start out filled with a junk pattern, as a new block's shared memory holds whatever was there
// before, so a kernel that reads before it writes shows wrong results. The window is 1024-byte
// aligned, so the address bits swizzles see are those of shared addresses on a GPU. The
// dynamic part starts 16 bytes past a 1024-byte boundary: 16 bytes is all a GPU promises, so
// a kernel that needs more alignment must make it itself, here as there.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace tvx::sim {

// One `__shared__` declaration of a kernel. Its address identifies it.
struct SharedSite {
  std::size_t size;
  std::size_t alignment;
  const char* name;
};

class SharedMemory {
 public:
  static constexpr std::size_t static_capacity = 49152;
  static constexpr std::size_t dynamic_capacity = 101376;  // the opt-in limit per block
  static constexpr std::size_t dynamic_offset = static_capacity + 16;
  static constexpr std::size_t window_bytes = dynamic_offset + dynamic_capacity;
  static constexpr unsigned char junk = 0xA5;

  SharedMemory();
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Starts a new block of `kernel` with `dynamic_bytes` of dynamic shared memory (at most
  // dynamic_capacity) and the `static_bytes` of static shared memory the kernel registered.
  void reset(std::size_t dynamic_bytes, std::size_t static_bytes, const void* kernel);

  // The slot of `site` in this block, allocated on first use. Null when the static part would
  // exceed what the kernel registered.
  void* static_slot(const SharedSite& site);

  std::byte* dynamic_base() const { return base_ + dynamic_offset; }
  std::size_t dynamic_bytes() const { return dynamic_bytes_; }
  std::size_t static_bytes() const { return static_used_; }
  std::size_t static_limit() const { return static_limit_; }
  const void* kernel() const { return kernel_; }

  // Whether [address, address + bytes) lies inside shared memory this block owns.
  bool contains(const void* address, std::size_t bytes) const;
  // Offset of an address inside the 1024-byte-aligned shared window.
  std::uintptr_t offset(const void* address) const;
  // Whether `address` lies in the shared window, owned or not.
  bool in_window(const void* address) const {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(base_) <
           window_bytes;
  }

 private:
  struct Slot {
    const SharedSite* site;
    std::size_t offset;
  };

  std::byte* base_;
  std::size_t dynamic_bytes_ = 0;
  std::size_t static_used_ = 0;
  std::size_t static_limit_ = 0;
  const void* kernel_ = nullptr;
  std::vector<Slot> slots_;
};

// Storage of a `__shared__` declaration in the running block (a DeviceFault when the block's
// static shared memory runs out).
void* static_shared_storage(const SharedSite& site);

template <class T>
T& static_shared(const SharedSite& site) {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                    std::is_trivially_destructible_v<T>,
                "shared memory holds only types without constructors or destructors");
  return *std::launder(static_cast<T*>(static_shared_storage(site)));
}

// The running block's dynamic shared memory (16-byte aligned, never 32-byte aligned), and its
// size as the launch gave it.
unsigned char* dynamic_shared_storage();
std::size_t dynamic_shared_size();

// The shared-window offset of an address in the running block's shared memory (DeviceFault
// when it is not in it).
std::uintptr_t shared_window_offset(const void* address);

}  // namespace tvx::sim
