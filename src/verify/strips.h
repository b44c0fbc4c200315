#pragma once
// Strips: the first L bytes of a matrix row that a tile multiplies, one int8 value per byte.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"

namespace tvx {

// A strip's bytes: a view of bytes that outlive it (the opened chunks, when the row lies in
// them in order), or its own copy when it had to be assembled. As small as a vector: a proof
// may list a million rows.
class Strip {
 public:
  Strip() = default;
  static Strip view_of(std::span<const uint8_t> bytes) {
    Strip s;
    s.data_ = bytes.data();
    s.size_ = bytes.size();
    return s;
  }
  Strip(const std::vector<uint8_t>& bytes) { own(bytes); }
  // The owned buffer moves with its strip, so data_ stays valid; a copy owns a new one.
  Strip(Strip&&) noexcept = default;
  Strip& operator=(Strip&&) noexcept = default;
  Strip(const Strip& other) { *this = other; }
  Strip& operator=(const Strip& other) {
    if (this == &other) return *this;
    if (other.owned_) {
      own(other.bytes());
    } else {
      owned_.reset();
      data_ = other.data_;
      size_ = other.size_;
    }
    return *this;
  }

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // Whether the bytes are borrowed rather than owned.
  bool is_view() const { return !owned_ && size_ != 0; }

 private:
  void own(std::span<const uint8_t> bytes) {
    owned_ = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), owned_.get());
    data_ = owned_.get();
    size_ = bytes.size();
  }

  std::unique_ptr<uint8_t[]> owned_;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Copies n bytes and tells whether every one, as a signed value, lies in [-64, 64].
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
