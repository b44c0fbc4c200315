/*
 * Manages one reusable window of shared memory and gives kernel code access to the running block's
 * part of it. A reset must come before each block: it forgets the previous block's slots and sets
 * the new sizes. Static slots are then carved from the front of the window as declarations are
 * reached, while the dynamic part sits at a fixed offset behind them. The free functions at the
 * end find the window through the current block and turn failures into block faults.
 */
#include "sim/executor/shared_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "sim/executor/block.h"
#include "sim/executor/kernel_name.h"
#include "sim/runtime/errors.h"

#include "sim/executor/asan.h"

namespace tvx::sim {
namespace {

constexpr std::size_t window_alignment = 1024;
constexpr std::size_t window_bytes = SharedMemory::window_bytes;

// Under AddressSanitizer shared memory the block does not own is poisoned, so a kernel that
// strays past its declarations or its dynamic size is caught at the access.
void poison([[maybe_unused]] void* address, [[maybe_unused]] std::size_t bytes) {
#if defined(TVX_SIM_ASAN)
  ASAN_POISON_MEMORY_REGION(address, bytes);
#endif
}

void unpoison([[maybe_unused]] void* address, [[maybe_unused]] std::size_t bytes) {
#if defined(TVX_SIM_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(address, bytes);
#endif
}

}  // namespace

SharedMemory::SharedMemory()
    : base_(static_cast<std::byte*>(
          ::operator new(window_bytes, std::align_val_t{window_alignment}))) {}

SharedMemory::~SharedMemory() {
  // The allocator must get the memory back without the poison set by hand here.
  unpoison(base_, window_bytes);
  ::operator delete(base_, std::align_val_t{window_alignment});
}

void SharedMemory::reset(std::size_t dynamic_bytes, std::size_t static_bytes,
                         const void* kernel) {
  // The last block may have left poison where this one's dynamic part lies, and the junk fill
  // below would trip on it.
  unpoison(base_, window_bytes);
  dynamic_bytes_ = dynamic_bytes;
  static_used_ = 0;
  // The cap keeps static slots from growing into the dynamic part, whatever size was registered.
  static_limit_ = std::min(static_bytes, static_capacity);
  kernel_ = kernel;
  slots_.clear();
  std::memset(dynamic_base(), junk, dynamic_bytes);
  // This also covers the 16-byte gap before the dynamic part. Static slots are unpoisoned one by
  // one as they are handed out.
  poison(base_, dynamic_offset);
  poison(dynamic_base() + dynamic_bytes, dynamic_capacity - dynamic_bytes);
}

void* SharedMemory::static_slot(const SharedSite& site) {
  for (const Slot& slot : slots_) {
    if (slot.site == &site) return base_ + slot.offset;
  }
  // Rounds up to the site's alignment: with 10 bytes used and alignment 8, the slot starts at 16.
  // The offset is relative to the window's base, so the address is aligned too for powers of two
  // up to 1024.
  const std::size_t offset = (static_used_ + site.alignment - 1) / site.alignment * site.alignment;
  // Refusing before anything is changed leaves the bytes in use as they were, which the fault text
  // in static_shared_storage reports.
  if (offset + site.size > static_limit_) return nullptr;
  static_used_ = offset + site.size;
  slots_.push_back(Slot{&site, offset});
  unpoison(base_ + offset, site.size);
  std::memset(base_ + offset, junk, site.size);
  return base_ + offset;
}

bool SharedMemory::contains(const void* address, std::size_t bytes) const {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  const auto inside = [&](const std::byte* region, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(region);
    // Comparing against size - bytes, after checking that bytes fits, avoids overflow in p +
    // bytes. For a 100-byte region and 8 bytes, the last accepted start is 92. A range must lie
    // wholly in one part.
    return p >= begin && bytes <= size && p - begin <= size - bytes;
  };
  return inside(base_, static_used_) || inside(dynamic_base(), dynamic_bytes_);
}

std::uintptr_t SharedMemory::offset(const void* address) const {
  return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(base_);
}

void* static_shared_storage(const SharedSite& site) {
  Block& block = Block::current();
  void* slot = block.shared().static_slot(site);
  if (slot == nullptr) {
    block.fault(error_launch_out_of_resources,
                std::string("__shared__ ") + site.name + " (" + std::to_string(site.size) +
                    " bytes) takes " + kernel_name(block.shared().kernel()) +
                    " past the static shared memory registered for it: " +
                    std::to_string(block.shared().static_bytes()) + " bytes in use of " +
                    std::to_string(block.shared().static_limit()));
  }
  return slot;
}

unsigned char* dynamic_shared_storage() {
  return reinterpret_cast<unsigned char*>(Block::current().shared().dynamic_base());
}

std::size_t dynamic_shared_size() { return Block::current().shared().dynamic_bytes(); }

std::uintptr_t shared_window_offset(const void* address) {
  Block& block = Block::current();
  // With a length of 0 the address one past the end of either part also passes.
  if (!block.shared().contains(address, 0)) {
    block.fault(error_illegal_address, "an address outside the block's shared memory has no shared-window offset");
  }
  return block.shared().offset(address);
}

}  // namespace tvx::sim
