#pragma once
// A call's working array of a fixed length from its memory resource: the arena's counterpart
// of ScratchArray. Elements are default-initialised, so trivial ones are left as they are. The
// array begins a cache line, as a heap block of its size would, for the kernels that stream it.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>
#include <type_traits>

#include "core/fault.h"

namespace tvx {

// Where the arena's arrays and byte runs begin: a cache line.
inline constexpr std::size_t kArenaAlign = 64;

template <class T>
class ArenaArray {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  ArenaArray(std::size_t n, std::pmr::memory_resource* memory)
      : memory_(memory),
        data_(static_cast<T*>(memory->allocate(checked_mul(n, sizeof(T)), kAlign))),
        size_(n) {
    std::uninitialized_default_construct_n(data_, n);
  }
  ~ArenaArray() { memory_->deallocate(data_, size_ * sizeof(T), kAlign); }
  ArenaArray(const ArenaArray&) = delete;
  ArenaArray& operator=(const ArenaArray&) = delete;

  T* data() { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  std::span<T> span() { return {data_, size_}; }

 private:
  static constexpr std::size_t kAlign = std::max(alignof(T), kArenaAlign);

  std::pmr::memory_resource* memory_;
  T* data_;
  std::size_t size_;
};

}  // namespace tvx
