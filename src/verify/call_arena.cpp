#include "verify/call_arena.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace tvx {
namespace {

struct ThreadBuffer {
  std::unique_ptr<std::byte[]> bytes;
  std::size_t size = 0;
  bool in_use = false;
};

thread_local ThreadBuffer thread_buffer;

// The first upstream block of an arena without a buffer.
constexpr std::size_t kFirstBlock = 16 * 1024;

void* plain_new(std::size_t bytes, std::size_t alignment) {
  return alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__
             ? ::operator new(bytes)
             : ::operator new(bytes, std::align_val_t(alignment));
}

void plain_delete(void* p, std::size_t alignment) {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(p);
  } else {
    ::operator delete(p, std::align_val_t(alignment));
  }
}

}  // namespace

// Blocks of the fundamental alignment come from plain operator new (the standard
// new_delete_resource would take every block from the aligned one).
void* CallArena::Upstream::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* p = plain_new(bytes, alignment);
  taken += bytes;
  return p;
}

void CallArena::Upstream::do_deallocate(void* p, std::size_t, std::size_t alignment) {
  plain_delete(p, alignment);
}

bool CallArena::Upstream::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  return this == &other;
}

struct CallArena::Memory::Large {
  Large* prev;
  Large* next;
  void* block;
  std::size_t alignment;
};

void* CallArena::Memory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes <= kLargeBlock) return arena->allocate(bytes, alignment);
  // The header sits just before the bytes handed out, which keep their alignment.
  const std::size_t align = std::max(alignment, alignof(Large));
  const std::size_t offset = (sizeof(Large) + align - 1) / align * align;
  if (bytes > SIZE_MAX - offset) throw std::bad_alloc();
  void* block = plain_new(offset + bytes, align);
  std::byte* bytes_at = static_cast<std::byte*>(block) + offset;
  Large* large = reinterpret_cast<Large*>(bytes_at) - 1;
  *large = {nullptr, held_, block, align};
  if (held_) held_->prev = large;
  held_ = large;
  return bytes_at;
}

void CallArena::Memory::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  if (bytes <= kLargeBlock) return;  // the arena's, released with it
  Large* large = static_cast<Large*>(p) - 1;
  (large->prev ? large->prev->next : held_) = large->next;
  if (large->next) large->next->prev = large->prev;
  plain_delete(large->block, large->alignment);
}

bool CallArena::Memory::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  return this == &other;
}

void CallArena::Memory::release() {
  while (held_) {
    Large* next = held_->next;
    plain_delete(held_->block, held_->alignment);
    held_ = next;
  }
}

CallArena::CallArena() {
  ThreadBuffer& buffer = thread_buffer;
  holds_thread_buffer_ = !buffer.in_use;
  buffer.in_use = true;
  if (holds_thread_buffer_ && buffer.size != 0) {
    memory_.arena.emplace(buffer.bytes.get(), buffer.size, &upstream_);
  } else {
    memory_.arena.emplace(kFirstBlock, &upstream_);
  }
}

CallArena::~CallArena() {
  memory_.release();
  memory_.arena.reset();
  if (!holds_thread_buffer_) return;
  ThreadBuffer& buffer = thread_buffer;
  buffer.in_use = false;
  const std::size_t wanted = std::min(kRetainedBytes, buffer.size + upstream_.taken);
  if (wanted <= buffer.size) return;
  // Without the memory for a larger buffer the thread keeps the one it has.
  std::unique_ptr<std::byte[]> grown(new (std::nothrow) std::byte[wanted]);
  if (!grown) return;
  buffer.bytes = std::move(grown);
  buffer.size = wanted;
}

}  // namespace tvx
