#pragma once
// Strips: the first L bytes of a matrix row that a tile multiplies, one int8 value per byte.

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "verify/arena_array.h"

namespace tvx {

// A strip's bytes: a view of bytes that outlive it (the opened chunks, when the row lies in
// them in order), or its own copy when it had to be assembled, held in a memory resource. As
// small as a vector: a proof may list a million rows.
class Strip {
 public:
  Strip() = default;
  static Strip view_of(std::span<const uint8_t> bytes) {
    Strip s;
    s.data_ = bytes.data();
    s.size_ = bytes.size();
    return s;
  }
  // Room for n bytes of its own from `memory`, to be written through room() before any read.
  static Strip with_room(std::size_t n, std::pmr::memory_resource* memory) {
    Strip s;
    s.own(n, memory);
    return s;
  }
  Strip(const std::vector<uint8_t>& bytes) { own_copy(bytes); }
  // The owned bytes move with their strip, so data_ stays valid; a copy owns new ones.
  Strip(Strip&& other) noexcept { take(other); }
  Strip& operator=(Strip&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  Strip(const Strip& other) { *this = other; }
  Strip& operator=(const Strip& other) {
    if (this == &other) return *this;
    release();
    if (other.owner_) {
      own_copy(other.bytes());
    } else {
      data_ = other.data_;
      size_ = other.size_;
    }
    return *this;
  }
  ~Strip() { release(); }

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // The owned bytes, to be written; empty for a view.
  std::span<uint8_t> room() {
    if (!owner_) return {};
    return {const_cast<uint8_t*>(data_), size_};
  }
  // Whether the bytes are borrowed rather than owned.
  bool is_view() const { return !owner_ && size_ != 0; }

 private:
  void own(std::size_t n, std::pmr::memory_resource* memory) {
    data_ = static_cast<const uint8_t*>(memory->allocate(n, kArenaAlign));
    size_ = n;
    owner_ = memory;
  }
  void own_copy(std::span<const uint8_t> bytes) {
    own(bytes.size(), std::pmr::get_default_resource());
    std::copy(bytes.begin(), bytes.end(), room().begin());
  }
  void take(Strip& other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, nullptr);
  }
  void release() {
    if (owner_) owner_->deallocate(const_cast<uint8_t*>(data_), size_, kArenaAlign);
    owner_ = nullptr;
  }

  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::pmr::memory_resource* owner_ = nullptr;  // holds data_ when set
};

// Whether every one of n bytes, as a signed value, lies in [-64, 64].
bool all_in_range(const uint8_t* bytes, std::size_t n);
// The same while the bytes are copied to dst.
bool copy_in_range(uint8_t* dst, const uint8_t* src, std::size_t n);

// Sides whose opened leaves were all seen in [-64, 64]: their strips, cut from those leaves,
// are too.
struct LeavesInRange {
  bool a = false;
  bool bt = false;
};

// Every value of every A strip, then of every B^T strip, must lie in [-64, 64]. The strips of
// a side `known` to be in range are not read again.
Status check_strip_values(std::span<const Strip> a_strips, std::span<const Strip> bt_strips,
                          LeavesInRange known = {});

}  // namespace tvx
