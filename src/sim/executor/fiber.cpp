#include "sim/executor/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "sim/executor/asan.h"

namespace tvx::sim {
namespace {

// Device code uses little stack, but sanitized debug builds inflate every frame. Pages are
// committed only when touched, so the reservation costs address space only.
#if defined(TVX_SIM_ASAN)
constexpr std::size_t stack_size = std::size_t{1} << 20;
#else
constexpr std::size_t stack_size = std::size_t{256} << 10;
#endif

// The stack belongs to the Fiber, which unmaps it; Boost only needs something to call.
struct KeepStack {
  void deallocate(boost::context::stack_context&) noexcept {}
};

void start_switch([[maybe_unused]] void** fake_stack_save, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] std::size_t size) {
#if defined(TVX_SIM_ASAN)
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** old_bottom,
                   [[maybe_unused]] std::size_t* old_size) {
#if defined(TVX_SIM_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
#endif
}

}  // namespace

Fiber::Fiber(Entry entry, void* argument) : entry_(entry), argument_(argument) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  mapping_size_ = stack_size + page;
  stack_mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack_mapping_ == MAP_FAILED) throw std::bad_alloc();
  // The lowest page stays inaccessible: a stack overflow faults there at once.
  if (mprotect(stack_mapping_, page, PROT_NONE) != 0) {
    munmap(stack_mapping_, mapping_size_);
    throw std::bad_alloc();
  }
  clear_stack_shadow();
  boost::context::stack_context stack;
  stack.size = stack_size;
  stack.sp = static_cast<char*>(stack_mapping_) + mapping_size_;
  context_ = boost::context::fiber(
      std::allocator_arg, boost::context::preallocated(stack.sp, stack.size, stack), KeepStack{},
      [this](boost::context::fiber&& scheduler) { return start(this, std::move(scheduler)); });
}

// Frames a context switch leaves for good (the fiber's entry, the switch's own) keep the
// sanitizer's redzone marks, and munmap does not clear them: whatever the system maps at these
// addresses next (another fiber's stack, an allocator's block) would look poisoned.
Fiber::~Fiber() {
  clear_stack_shadow();
  munmap(stack_mapping_, mapping_size_);
}

void Fiber::clear_stack_shadow() {
#if defined(TVX_SIM_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(stack_mapping_) + (mapping_size_ - stack_size),
                              stack_size);
#endif
}

boost::context::fiber Fiber::start(Fiber* self, boost::context::fiber&& scheduler) {
  finish_switch(nullptr, &self->scheduler_stack_, &self->scheduler_stack_size_);
  self->scheduler_ = std::move(scheduler);
  self->entry_(self->argument_);
  self->finished_ = true;
  // A null save slot tells the sanitizer this fiber's stack is being left for good.
  start_switch(nullptr, self->scheduler_stack_, self->scheduler_stack_size_);
  return std::move(self->scheduler_);
}

void Fiber::resume() {
  void* fake_stack = nullptr;
  start_switch(&fake_stack, static_cast<char*>(stack_mapping_) + (mapping_size_ - stack_size),
               stack_size);
  context_ = std::move(context_).resume();
  finish_switch(fake_stack, nullptr, nullptr);
}

void Fiber::suspend() {
  start_switch(&fake_stack_, scheduler_stack_, scheduler_stack_size_);
  scheduler_ = std::move(scheduler_).resume();
  finish_switch(fake_stack_, &scheduler_stack_, &scheduler_stack_size_);
}

}  // namespace tvx::sim
