#pragma once
// A thread block running on the CPU device. Its threads are fibers of the one host thread that
// runs the block, switched only where a GPU thread may wait for others: block barriers, warp
// collectives and transaction-barrier waits. The order between switch points is the
// schedule's: forward (threads in index order, woken threads in the order they were woken,
// the thread that releases the others running on), reverse (highest index first, the
// releasing thread queued with those it releases) or random (a seeded shuffle of each batch).
// Each is fixed, so a block computes the same way every time under one schedule.
//
// Kernel code is instrumented (access_hooks.cpp): every access to shared memory goes through
// the race check (race_check.h), every other through the device-memory initialisation check
// and into the block's record of the device memory it touched (for the stream-order check).
//
// What hardware would hang on or not forgive ends the block with a DeviceFault: threads at
// different barriers, a barrier some thread can no longer reach because it exited, lanes
// missing from a warp collective, a block where every live thread waits and nothing can wake
// it (reported with what each waits for).

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/executor/bulk_copy.h"
#include "sim/executor/dim3.h"
#include "sim/executor/fiber.h"
#include "sim/executor/kernel_accesses.h"
#include "sim/executor/mbarrier.h"
#include "sim/executor/race_check.h"
#include "sim/executor/shared_memory.h"
#include "sim/executor/thread_index.h"
#include "sim/executor/warp.h"
#include "sim/runtime/device_fault.h"
#include "sim/runtime/settings.h"

namespace tvx::sim {

struct BlockShape {
  Dim3 grid;
  Dim3 block;
  std::size_t dynamic_shared = 0;
  std::size_t static_shared = 0;  // what the kernel registered (kernel_attributes.h)
  const void* kernel = nullptr;  // for fault texts
  Schedule schedule;
  bool race_check = false;
  bool init_check = false;
  bool order_check = false;  // gather device-memory accesses for the stream-order check
  unsigned skipped_barrier = 0;  // each thread's n-th __syncthreads returns at once
};

class Block {
 public:
  Block();
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Runs block `index` of a launch of `shape`: every thread calls `body`. Throws the block's
  // DeviceFault after all its threads have stopped.
  void run(const BlockShape& shape, Index3 index, const std::function<void()>& body);

  // The block the calling device thread belongs to; DeviceFault outside a kernel.
  static Block& current();
  // The block the calling host thread runs, or null.
  static Block* running() { return running_block_; }

  // Whether the checks pass over an access at `address` at once: none is on, or it is a local
  // of the running thread (its fiber's stack), which no other thread sees.
  bool passes_over(const void* address) const {
    return !checking_ || reinterpret_cast<std::uintptr_t>(address) - stack_begin_ < stack_bytes_;
  }
  // An access of kernel code to [address, address + bytes), seen by the instrumentation.
  // Never throws: a fault it finds ends the block at the thread's next switch point.
  void on_access(const void* address, std::size_t bytes, Access kind);

  // The running thread's linear index (x fastest).
  unsigned thread() const { return running_; }
  Index3 thread_index(unsigned thread) const { return indices_[thread]; }

  // Ends the block: throws DeviceFault(error), its text naming the block and running thread.
  [[noreturn]] void fault(int error, const std::string& what) const;

  // __syncthreads at `file`:`line`.
  void sync_threads(const char* file, int line);

  // Suspends the running thread until another wakes it.
  void wait();
  void wake(unsigned thread);
  // Wakes `woken`, the running thread's release of them, in the schedule's order; with
  // `self_joins` the running thread queues among them (under forward it simply runs on).
  void release(std::vector<unsigned>& woken, bool self_joins);

  RaceCheck* race_check() { return race_on_ ? &race_ : nullptr; }

  SharedMemory& shared() { return shared_; }
  const SharedMemory& shared() const { return shared_; }
  Warps& warps() { return warps_; }
  Mbarriers& mbarriers() { return mbarriers_; }
  BulkCopies& copies() { return copies_; }
  KernelAccesses& accesses() { return accesses_; }

 private:
  enum class State { ready, waiting, done };
  struct Slot {
    Block* block;
    unsigned thread;
  };
  struct Barrier {
    unsigned arrived = 0;
    const char* file = nullptr;
    int line = 0;
    std::vector<unsigned> waiters;
  };
  struct Abort {};  // unwinds a thread's kernel code once the block has faulted

  static void fiber_main(void* slot);
  void thread_main(unsigned thread);
  void thread_exited(unsigned thread);
  void record_fault(std::exception_ptr fault);
  void schedule();
  void start_abort();
  std::string deadlock_report() const;
  std::string block_name() const;
  std::string thread_name(unsigned thread) const;
  void order(std::vector<unsigned>& batch);
  void report_race(const Race& race, std::size_t offset, std::size_t bytes, Access kind);

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Fiber>> fibers_;
  std::vector<State> states_;
  std::vector<Index3> indices_;  // threadIdx of each thread
  std::vector<unsigned> ready_;
  std::size_t ready_head_ = 0;
  const std::function<void()>* body_ = nullptr;
  Index3 index_;
  unsigned threads_ = 0;
  unsigned running_ = 0;
  unsigned done_ = 0;
  unsigned exited_ = 0;
  unsigned first_exited_ = 0;
  bool aborting_ = false;
  bool shutting_down_ = false;
  std::optional<DeviceFault> fault_;
  Barrier barrier_;
  SharedMemory shared_;
  Warps warps_;
  Mbarriers mbarriers_;
  BulkCopies copies_;
  KernelAccesses accesses_;
  static inline thread_local Block* running_block_ = nullptr;

  RaceCheck race_;
  bool checking_ = false;  // race_on_ || init_on_ || order_on_
  std::uintptr_t stack_begin_ = 0;  // the running fiber's stack
  std::size_t stack_bytes_ = 0;
  bool race_on_ = false;
  bool init_on_ = false;
  bool order_on_ = false;
  const void* kernel_ = nullptr;
  Schedule schedule_;
  std::mt19937_64 random_;
  unsigned skipped_barrier_ = 0;
  std::vector<unsigned> barriers_reached_;  // per thread, while a barrier is skipped
};

}  // namespace tvx::sim
