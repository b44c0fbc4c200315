#include "sim/executor/block.h"

#include <cstring>
#include <numeric>
#include <utility>

#include "sim/runtime/errors.h"

namespace tvx::sim {
namespace {

thread_local Block* running_block = nullptr;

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

Block& Block::current() {
  if (running_block == nullptr) {
    throw DeviceFault(error_launch_failure, "a device operation was called outside a kernel");
  }
  return *running_block;
}

std::string Block::block_name() const { return "block " + format_index(index_); }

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
  while (fibers_.size() < threads) {
    slots_.push_back(std::make_unique<Slot>(Slot{this, static_cast<unsigned>(fibers_.size())}));
    fibers_.push_back(std::make_unique<Fiber>(&Block::fiber_main, slots_.back().get()));
  }
  states_.assign(threads, State::ready);
  indices_.resize(threads);
  const Dim3& b = shape.block;
  for (unsigned t = 0; t < threads; ++t) {
    indices_[t] = Index3{t % b.x, (t / b.x) % b.y, t / (b.x * b.y)};
  }
  ready_.resize(threads);
  std::iota(ready_.begin(), ready_.end(), 0u);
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
  shared_.reset(shape.dynamic_shared);
  blockIdx = index;
  blockDim = shape.block;
  gridDim = shape.grid;

  running_block = this;
  schedule();
  running_block = nullptr;
  running_ = no_thread;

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

void Block::thread_exited(unsigned thread) {
  states_[thread] = State::done;
  ++done_;
  if (aborting_ || fault_) return;
  if (exited_++ == 0) first_exited_ = thread;
  try {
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
      start_abort();
      continue;
    }
    const unsigned thread = ready_[ready_head_++];
    running_ = thread;
    threadIdx = indices_[thread];
    fibers_[thread]->resume();
    running_ = no_thread;
    if (fault_ && !aborting_) start_abort();
  }
}

void Block::start_abort() {
  aborting_ = true;
  for (unsigned t = 0; t < threads_; ++t) {
    if (states_[t] == State::waiting) wake(t);
  }
}

void Block::wait() {
  if (aborting_) throw Abort{};
  states_[running_] = State::waiting;
  fibers_[running_]->suspend();
  if (aborting_) throw Abort{};
}

void Block::wake(unsigned thread) {
  if (states_[thread] != State::waiting) return;
  states_[thread] = State::ready;
  ready_.push_back(thread);
}

void Block::sync_threads(const char* file, int line) {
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
  if (++barrier_.arrived == threads_) {
    barrier_.arrived = 0;
    for (unsigned waiter : barrier_.waiters) wake(waiter);
    barrier_.waiters.clear();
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
  report.pop_back();
  return report;
}

}  // namespace tvx::sim
