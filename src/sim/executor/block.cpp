/*
 * Runs the threads of one block at a time as fibers, of which just one executes at any moment.
 * run() resets the state for a block and schedule() resumes fibers from ready_ until all are done;
 * a fiber gives control back in wait(), in release() or at its end, and wake() queues it again.
 * The first fault is kept in fault_ and starts an abort, which unwinds waiting threads with the
 * Abort exception. run() throws that fault only after every thread has ended, so the fibers can
 * serve the next block.
 */
#include "sim/executor/block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "sim/executor/kernel_name.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/memory.h"

namespace tvx::sim {
namespace {

// running_ while the scheduler itself (no device thread) is at work.
constexpr unsigned no_thread = ~0u;

std::string format_index(Index3 index) {
  std::string text = "(";
  text += std::to_string(index.x) + "," + std::to_string(index.y) + "," +
          std::to_string(index.z) + ")";
  return text;
}

std::string format_site(const char* file, int line) {
  return std::string(file) + ":" + std::to_string(line);
}

}  // namespace

Block::Block() = default;

Block::~Block() {
  // Every fiber is parked at the end of its thread loop; let each return for good.
  shutting_down_ = true;
  for (auto& fiber : fibers_) {
    if (!fiber->finished()) fiber->resume();
  }
}

// running_block_ is set only while run() is scheduling, so a device operation called at another
// time gets a fault instead of a null block.
Block& Block::current() {
  if (running_block_ == nullptr) {
    throw DeviceFault(error_launch_failure, "a device operation was called outside a kernel");
  }
  return *running_block_;
}

std::string Block::block_name() const { return "block " + format_index(index_); }

std::string Block::thread_name(unsigned thread) const {
  return "thread " + format_index(thread_index(thread));
}

// Throws and does not record: the catch in thread_main, thread_exited or schedule() passes the
// exception to record_fault. The thread is named only while one is running.
void Block::fault(int error, const std::string& what) const {
  std::string text = block_name();
  if (running_ != no_thread) text += " thread " + format_index(thread_index(running_));
  throw DeviceFault(error, text + ": " + what);
}

void Block::run(const BlockShape& shape, Index3 index, const std::function<void()>& body) {
  const unsigned threads = shape.block.x * shape.block.y * shape.block.z;
  index_ = index;
  threads_ = threads;
  body_ = &body;
  // Fibers are added and never removed: a block of 64 threads after one of 32 creates 32 more, and
  // a smaller block leaves the surplus parked. Slots are held by pointer because each fiber keeps
  // its slot's address while the vector grows.
  while (fibers_.size() < threads) {
    slots_.push_back(std::make_unique<Slot>(Slot{this, static_cast<unsigned>(fibers_.size())}));
    fibers_.push_back(std::make_unique<Fiber>(&Block::fiber_main, slots_.back().get()));
  }
  kernel_ = shape.kernel;
  schedule_ = shape.schedule;
  // Each block its own stream of choices, so a random schedule does not depend on which host
  // thread runs which block.
  if (schedule_.order == Schedule::random) {
    // The bracket is the block's linear index plus one: in a 4 by 2 grid, block (1,1,0) gives 1 +
    // 1 + 4 * 1 = 6. Adding one keeps the first block's product from being zero.
    random_.seed(shape.schedule.seed ^
                 (0x9E3779B97F4A7C15ull *
                  (1 + index.x + std::uint64_t{shape.grid.x} *
                                     (index.y + std::uint64_t{shape.grid.y} * index.z))));
  }
  race_on_ = shape.race_check;
  init_on_ = shape.init_check;
  order_on_ = shape.order_check;
  checking_ = race_on_ || init_on_ || order_on_;
  skipped_barrier_ = shape.skipped_barrier;
  barriers_reached_.assign(skipped_barrier_ != 0 ? threads : 0, 0);
  if (race_on_) race_.reset(threads, SharedMemory::window_bytes);
  states_.assign(threads, State::ready);
  indices_.resize(threads);
  const Dim3& b = shape.block;
  for (unsigned t = 0; t < threads; ++t) {
    // x runs fastest: in a 4 by 2 by 2 block, thread 13 is (13 % 4, 3 % 2, 13 / 8) = (1, 1, 1).
    indices_[t] = Index3{t % b.x, (t / b.x) % b.y, t / (b.x * b.y)};
  }
  ready_.resize(threads);
  std::iota(ready_.begin(), ready_.end(), 0u);
  order(ready_);
  ready_head_ = 0;
  running_ = no_thread;
  done_ = 0;
  exited_ = 0;
  aborting_ = false;
  fault_.reset();
  barrier_ = Barrier{};
  warps_.reset(threads);
  mbarriers_.reset();
  copies_.reset();
  shared_.reset(shape.dynamic_shared, shape.static_shared, shape.kernel);
  blockIdx = index;
  blockDim = shape.block;
  gridDim = shape.grid;

  running_block_ = this;
  schedule();
  running_block_ = nullptr;
  running_ = no_thread;

  // Checked only without an earlier fault, since an aborted block may well leave copies
  // unfinished.
  if (!fault_ && copies_.in_flight() > 0) {
    fault_.emplace(error_launch_failure,
                   block_name() + ": the block ended with " +
                       std::to_string(copies_.in_flight()) +
                       " bulk copies in flight that no thread waited for");
  }
  if (fault_) throw *fault_;
}

void Block::fiber_main(void* slot) {
  auto* s = static_cast<Slot*>(slot);
  s->block->thread_main(s->thread);
}

void Block::thread_main(unsigned thread) {
  // A fiber serves one thread index of every block its host thread runs.
  for (;;) {
    if (shutting_down_) return;
    // A thread first resumed during an abort skips the body and counts as done at once.
    if (!aborting_) {
      try {
        (*body_)();
      } catch (const Abort&) {
      } catch (...) {
        record_fault(std::current_exception());
      }
    }
    thread_exited(thread);
    fibers_[thread]->suspend();
  }
}

// done_ counts every ended thread and lets schedule() finish; exited_ counts only those that ended
// before any fault or abort, as the barrier checks need.
void Block::thread_exited(unsigned thread) {
  states_[thread] = State::done;
  ++done_;
  if (aborting_ || fault_) return;
  if (exited_++ == 0) first_exited_ = thread;
  try {
    // The barrier needs all threads of the block, so with 3 of 8 waiting, a fourth that exits
    // makes it unreachable. Reporting it here names the culprit, where a later deadlock report
    // could not.
    if (barrier_.arrived > 0) {
      fault(error_launch_failure,
            "exited while " + std::to_string(barrier_.arrived) +
                " threads wait for it at __syncthreads (" +
                format_site(barrier_.file, barrier_.line) + ")");
    }
    warps_.thread_exited(*this, thread);
  } catch (...) {
    record_fault(std::current_exception());
  }
}

// Only the first fault is kept, as later ones may merely follow from it.
void Block::record_fault(std::exception_ptr fault) {
  if (fault_) return;
  try {
    std::rethrow_exception(fault);
  } catch (const DeviceFault& f) {
    fault_.emplace(f);
  } catch (const std::exception& e) {
    fault_.emplace(error_launch_failure, block_name() + ": " + e.what());
  } catch (...) {
    fault_.emplace(error_launch_failure, block_name() + ": an unknown exception");
  }
}

void Block::schedule() {
  while (done_ < threads_) {
    // ready_ is a queue read through ready_head_; wake() appends to it while it drains, and it is
    // cleared only once every entry has been taken.
    if (ready_head_ == ready_.size()) {
      ready_.clear();
      ready_head_ = 0;
      // Nothing can run. Copies still in flight may complete a phase someone waits for;
      // otherwise the block would hang on hardware.
      try {
        if (copies_.land_all(*this)) continue;
        fault(error_launch_failure, deadlock_report());
      } catch (...) {
        record_fault(std::current_exception());
      }
      // With the queue empty, every unfinished thread is waiting, so waking them all lets the loop
      // reach its end.
      start_abort();
      continue;
    }
    const unsigned thread = ready_[ready_head_++];
    running_ = thread;
    // threadIdx and the stack bounds are shared by all fibers, so they are set again at every
    // resume.
    threadIdx = indices_[thread];
    stack_begin_ = fibers_[thread]->stack_begin();
    stack_bytes_ = fibers_[thread]->stack_bytes();
    fibers_[thread]->resume();
    running_ = no_thread;
    // A fault recorded without a throw does not stop its thread at once; the abort starts when
    // that thread next gives up control.
    if (fault_ && !aborting_) start_abort();
  }
}

void Block::start_abort() {
  aborting_ = true;
  for (unsigned t = 0; t < threads_; ++t) {
    if (states_[t] == State::waiting) wake(t);
  }
}

// The flag is tested before parking, because nothing would wake a thread that parks during an
// abort, and again afterwards, because the wake may have come from start_abort().
void Block::wait() {
  if (aborting_) throw Abort{};
  states_[running_] = State::waiting;
  fibers_[running_]->suspend();
  if (aborting_) throw Abort{};
}

void Block::wake(unsigned thread) {
  // Ignoring threads that are not waiting keeps a thread from being queued twice.
  if (states_[thread] != State::waiting) return;
  states_[thread] = State::ready;
  ready_.push_back(thread);
}

void Block::order(std::vector<unsigned>& batch) {
  switch (schedule_.order) {
    case Schedule::forward:
      break;
    case Schedule::reverse:
      std::sort(batch.begin(), batch.end(), std::greater<>());
      break;
    case Schedule::random:
      std::shuffle(batch.begin(), batch.end(), random_);
      break;
  }
}

// In forward order the woken threads are queued and the caller runs on. Otherwise a joining caller
// is ordered among them and yields: in reverse order, thread 1 releasing 0, 2 and 3 resumes after
// 3 and 2.
void Block::release(std::vector<unsigned>& woken, bool self_joins) {
  if (schedule_.order == Schedule::forward) {
    for (unsigned thread : woken) wake(thread);
    return;
  }
  const unsigned self = running_;
  if (self_joins) woken.push_back(self);
  order(woken);
  for (unsigned thread : woken) {
    if (thread == self && self_joins) {
      // The caller is running and not waiting, so wake() would ignore it.
      ready_.push_back(thread);
    } else {
      wake(thread);
    }
  }
  if (!self_joins) return;
  fibers_[self]->suspend();
  if (aborting_) throw Abort{};
}

void Block::on_access(const void* address, std::size_t bytes, Access kind) {
  if (order_on_ && !shared_.in_window(address)) accesses_.add(address, bytes, is_write(kind));
  if (running_ == no_thread || fault_ || aborting_) return;
  if (shared_.in_window(address)) {
    if (!race_on_) return;
    const std::size_t offset = shared_.offset(address);
    // Clips an access that runs past the window: 8 bytes starting 4 before its end are checked as
    // 4.
    bytes = std::min(bytes, SharedMemory::window_bytes - offset);
    const auto in_flight = [this](std::size_t byte) { return copies_.filling(byte); };
    if (auto race = race_.access(running_, offset, bytes, kind, in_flight)) {
      report_race(*race, offset, bytes, kind);
    }
    return;
  }
  if (!init_on_) return;
  // Reads are tested before the write is marked, so an access that does both cannot vouch for its
  // own bytes.
  if (kind == Access::read || kind == Access::atomic_read || kind == Access::atomic_update) {
    if (auto unwritten = first_unwritten_device_byte(address, bytes)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    " %s %zu bytes at device address %p, of which byte %zu (offset %zu of a "
                    "%zu-byte allocation) nothing wrote since it was allocated",
                    kind == Access::atomic_update ? "atomically updates" : "reads", bytes,
                    address, unwritten->byte, unwritten->offset, unwritten->allocation_bytes);
      record_fault(std::make_exception_ptr(
          DeviceFault(error_launch_failure, block_name() + " " + thread_name(running_) + ": " +
                                                kernel_name(kernel_) + text)));
      return;
    }
  }
  if (is_write(kind)) mark_device_bytes_written(address, bytes);
}

void Block::report_race(const Race& race, std::size_t offset, std::size_t bytes, Access kind) {
  // Indexed by the value of Access, so the phrases must follow the order of its enumerators.
  static constexpr const char* doing[] = {"reads",           "writes",
                                          "issues a bulk copy over", "atomically reads",
                                          "atomically writes",       "atomically updates"};
  char where[128];
  int used = std::snprintf(where, sizeof where, " %zu bytes at shared offset 0x%zx", bytes, offset);
  if (race.offset != offset) {
    std::snprintf(where + used, sizeof where - used, ", the byte at 0x%zx of them", race.offset);
  }
  std::string text = "shared-memory race in " + kernel_name(kernel_) + ": " +
                     thread_name(running_) + " " + doing[static_cast<int>(kind)] + where;
  const auto barrier_name = [&] {
    char name[64];
    std::snprintf(name, sizeof name, "the mbarrier at shared offset 0x%zx",
                  static_cast<std::size_t>(mbarriers_.offset(*this, race.barrier)));
    return std::string(name);
  };
  switch (race.other) {
    case Race::thread_write:
      text += ", which " + thread_name(race.other_thread) + " wrote";
      break;
    case Race::thread_read:
      text += ", which " + thread_name(race.other_thread) + " read";
      break;
    case Race::thread_atomic:
      text += ", which " + thread_name(race.other_thread) + " updated atomically";
      break;
    case Race::copy_landed:
      text += ", which a bulk copy on " + barrier_name() + " filled for its phase " +
              std::to_string(race.phase) + ", before this thread waited for that phase";
      break;
    case Race::copy_in_flight:
      text += ", which a bulk copy in flight on " + barrier_name() +
              " is filling, before this thread waited for it";
      break;
  }
  if (race.other != Race::copy_landed && race.other != Race::copy_in_flight) {
    text += " in the same barrier interval, with no barrier or warp collective ordering them";
  }
  record_fault(std::make_exception_ptr(
      DeviceFault(error_launch_failure, block_name() + ": " + text)));
}

void Block::sync_threads(const char* file, int line) {
  // Each thread counts its own arrivals: with skipped_barrier_ = 2, its second call returns
  // without waiting.
  if (skipped_barrier_ != 0 && ++barriers_reached_[running_] == skipped_barrier_) return;
  if (exited_ > 0) {
    fault(error_launch_failure, "__syncthreads at " + format_site(file, line) + ": thread " +
                                    format_index(thread_index(first_exited_)) +
                                    " has exited and can never arrive");
  }
  if (barrier_.arrived == 0) {
    barrier_.file = file;
    barrier_.line = line;
  } else if (line != barrier_.line || std::strcmp(file, barrier_.file) != 0) {
    fault(error_launch_failure, "threads of the block wait at different barriers: " +
                                    format_site(barrier_.file, barrier_.line) + " and " +
                                    format_site(file, line));
  }
  // The count and the waiters are taken out of barrier_ before release(), which may suspend this
  // thread while the woken ones already gather at the next barrier.
  if (++barrier_.arrived == threads_) {
    barrier_.arrived = 0;
    if (race_on_) race_.barrier();
    std::vector<unsigned> woken;
    woken.swap(barrier_.waiters);
    release(woken, true);
    return;
  }
  barrier_.waiters.push_back(running_);
  wait();
}

std::string Block::deadlock_report() const {
  std::string report = "deadlock: every live thread waits and nothing can wake it;";
  if (barrier_.arrived > 0) {
    report += ' ' + std::to_string(barrier_.arrived) + " threads wait at __syncthreads (" +
              format_site(barrier_.file, barrier_.line) + ");";
  }
  report += warps_.describe_waiting();
  report += mbarriers_.describe_waiting(*this);
  if (exited_ > 0) report += ' ' + std::to_string(exited_) + " threads have exited;";
  // Every part ends in a semicolon, so this drops the last one.
  report.pop_back();
  return report;
}

}  // namespace tvx::sim
