#pragma once
// A call's working array of a fixed length: held in the object itself (on the caller's stack)
// when the length is at most `Inline`, which covers the common proofs without an allocation,
// and in one heap block otherwise. Elements are default-initialised, as in
// make_unique_for_overwrite.

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace tvx {

template <class T, std::size_t Inline>
class ScratchArray {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  explicit ScratchArray(std::size_t n) : size_(n) {
    if (n > Inline) {
      heap_ = std::make_unique_for_overwrite<T[]>(n);
      data_ = heap_.get();
    } else {
      data_ = reinterpret_cast<T*>(inline_);
      std::uninitialized_default_construct_n(data_, n);
    }
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

 private:
  alignas(T) unsigned char inline_[Inline * sizeof(T)];
  std::unique_ptr<T[]> heap_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tvx
