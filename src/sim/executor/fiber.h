#pragma once
// A fiber of the CPU device: an execution context with a stack of its own, which the host
// thread that schedules it resumes and which suspends itself back to that thread. Every switch
// is announced to AddressSanitizer, so sanitized builds follow the fibers' stacks.

#include <boost/context/fiber.hpp>
#include <cstddef>
#include <cstdint>

namespace tvx::sim {

class Fiber {
 public:
  using Entry = void (*)(void* argument);

  // A fiber that calls entry(argument) on its first resume; `entry` must not throw. The fiber
  // is finished once `entry` returns.
  Fiber(Entry entry, void* argument);
  // The fiber must be finished: destroying a suspended one would unwind it unannounced.
  ~Fiber();

  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // From the scheduling thread: runs the fiber until it suspends or finishes.
  void resume();
  // From inside the fiber: returns to the scheduling thread until the next resume.
  void suspend();

  bool finished() const { return finished_; }
  // The fiber's stack mapping, for checks that pass over a thread's own locals.
  std::uintptr_t stack_begin() const { return reinterpret_cast<std::uintptr_t>(stack_mapping_); }
  std::size_t stack_bytes() const { return mapping_size_; }

 private:
  static boost::context::fiber start(Fiber* self, boost::context::fiber&& scheduler);
  // Clears the sanitizer's marks of the stack (in sanitized builds), before it is used or freed.
  void clear_stack_shadow();

  Entry entry_;
  void* argument_;
  void* stack_mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  boost::context::fiber context_;    // this fiber while it is suspended
  boost::context::fiber scheduler_;  // the scheduling thread while this fiber runs
  bool finished_ = false;
  // Sanitizer bookkeeping: this fiber's fake stack, and the scheduling thread's stack bounds.
  void* fake_stack_ = nullptr;
  const void* scheduler_stack_ = nullptr;
  std::size_t scheduler_stack_size_ = 0;
};

}  // namespace tvx::sim
