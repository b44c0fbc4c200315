#include "verify/call_arena.h"

#include <algorithm>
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

}  // namespace

// The arena asks for blocks of the fundamental alignment, which plain operator new serves (the
// standard new_delete_resource would take every block from the aligned one).
void* CallArena::Upstream::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* p = alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__
                ? ::operator new(bytes)
                : ::operator new(bytes, std::align_val_t(alignment));
  taken += bytes;
  return p;
}

void CallArena::Upstream::do_deallocate(void* p, std::size_t, std::size_t alignment) {
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(p);
  } else {
    ::operator delete(p, std::align_val_t(alignment));
  }
}

bool CallArena::Upstream::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  return this == &other;
}

CallArena::CallArena() {
  ThreadBuffer& buffer = thread_buffer;
  holds_thread_buffer_ = !buffer.in_use;
  buffer.in_use = true;
  if (holds_thread_buffer_ && buffer.size != 0) {
    arena_.emplace(buffer.bytes.get(), buffer.size, &upstream_);
  } else {
    arena_.emplace(kFirstBlock, &upstream_);
  }
}

CallArena::~CallArena() {
  arena_.reset();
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
