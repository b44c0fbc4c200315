#include "sim/executor/executor.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "sim/executor/block.h"
#include "sim/executor/block_workers.h"
#include "sim/executor/kernel_accesses.h"
#include "sim/runtime/device_fault.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/kernel_attributes.h"
#include "sim/runtime/limits.h"
#include "sim/runtime/stream_order.h"

namespace tvx::sim {
namespace {

// The block of the calling host thread, reused with its fibers for every block it runs.
Block& this_thread_block() {
  thread_local Block block;
  return block;
}

// One grid's progress, shared with the workers that help; a worker that starts after the grid
// is done finds no block left and never touches the body.
class GridRun {
 public:
  GridRun(const BlockShape& shape, const std::function<void()>& body)
      : shape_(shape),
        body_(&body),
        total_(std::uint64_t{shape.grid.x} * shape.grid.y * shape.grid.z),
        stride_(stride(shape.schedule, total_)),
        start_(shape.schedule.seed % total_) {}

  std::uint64_t total() const { return total_; }

  void work() {
    Block& block = this_thread_block();
    for (;;) {
      const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= total_) return;
      // Blocks past a faulting one (in schedule order) are skipped; those before it all run,
      // so the fault reported is that of the first faulting block however many threads take
      // part.
      if (i < first_fault_.load(std::memory_order_relaxed)) run(block, i);
      if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == total_) finished_.notify_all();
    }
  }

  void wait() {
    for (std::uint64_t f = finished_.load(std::memory_order_acquire); f != total_;
         f = finished_.load(std::memory_order_acquire)) {
      finished_.wait(f, std::memory_order_acquire);
    }
  }

  void rethrow() {
    std::lock_guard lock(mutex_);
    if (fault_) throw *fault_;
  }

  // What the blocks touched of device memory (with shape.order_check), merged.
  std::vector<AccessedRange> take_accesses() {
    std::lock_guard lock(mutex_);
    merge_ranges(accesses_);
    return std::move(accesses_);
  }

 private:
  // The linear index of the i-th block to run under the schedule. A random order walks the
  // grid with a stride coprime to its size, from a seeded start.
  std::uint64_t block_at(std::uint64_t i) const {
    switch (shape_.schedule.order) {
      case Schedule::forward:
        break;
      case Schedule::reverse:
        return total_ - 1 - i;
      case Schedule::random:
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) * stride_ + start_) %
                                          total_);
    }
    return i;
  }

  static std::uint64_t stride(const Schedule& schedule, std::uint64_t total) {
    std::uint64_t s = (schedule.seed * 0x9E3779B97F4A7C15ull >> 17) % total + 1;
    while (std::gcd(s, total) != 1) ++s;
    return s;
  }

  void run(Block& block, std::uint64_t position) {
    const std::uint64_t i = block_at(position);
    const Dim3& g = shape_.grid;
    const Index3 index{static_cast<unsigned>(i % g.x), static_cast<unsigned>(i / g.x % g.y),
                       static_cast<unsigned>(i / (std::uint64_t{g.x} * g.y))};
    block.accesses().clear();
    try {
      block.run(shape_, index, *body_);
    } catch (const DeviceFault& f) {
      record(position, f);
    } catch (const std::exception& e) {
      record(position, DeviceFault(error_launch_failure, e.what()));
    }
    if (shape_.order_check) {
      std::lock_guard lock(mutex_);
      block.accesses().move_to(accesses_);
    }
  }

  void record(std::uint64_t i, const DeviceFault& fault) {
    std::lock_guard lock(mutex_);
    if (!fault_ || i < first_fault_.load(std::memory_order_relaxed)) {
      fault_.emplace(fault);
      first_fault_.store(i, std::memory_order_relaxed);
    }
  }

  const BlockShape shape_;
  const std::function<void()>* body_;
  const std::uint64_t total_;
  const std::uint64_t stride_;
  const std::uint64_t start_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> finished_{0};
  std::atomic<std::uint64_t> first_fault_{~std::uint64_t{0}};
  std::mutex mutex_;
  std::optional<DeviceFault> fault_;
  std::vector<AccessedRange> accesses_;
};

void check_extents(Dim3 grid, Dim3 block, std::size_t dynamic_shared) {
  const std::uint64_t threads = std::uint64_t{block.x} * block.y * block.z;
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || threads == 0 ||
      threads > max_threads_per_block) {
    throw DeviceFault(error_invalid_configuration, "grid or block extents out of range");
  }
  if (dynamic_shared > SharedMemory::dynamic_capacity) {
    throw DeviceFault(error_invalid_value, "dynamic shared memory above the opt-in limit");
  }
}

}  // namespace

void execute_grid(const void* kernel, Dim3 grid, Dim3 block, std::size_t dynamic_shared,
                  const std::function<void()>& thread_body) {
  check_extents(grid, block, dynamic_shared);
  // A body launched without a kernel identity may declare what a kernel could.
  const std::size_t static_shared =
      kernel != nullptr ? kernel_static_shared_memory(kernel) : SharedMemory::static_capacity;
  const bool order_check = order_check_on() && running_operation() != nullptr;
  const BlockShape shape{grid,
                         block,
                         dynamic_shared,
                         static_shared,
                         kernel,
                         schedule_in_force(),
                         race_check_on(),
                         init_check_on(),
                         order_check,
                         skipped_barrier()};
  auto run = std::make_shared<GridRun>(shape, thread_body);
  BlockWorkers& workers = BlockWorkers::instance();
  const std::uint64_t helpers = std::min<std::uint64_t>(workers.size(), run->total() - 1);
  for (std::uint64_t h = 0; h < helpers; ++h) workers.post([run] { run->work(); });
  run->work();
  run->wait();
  run->rethrow();
  if (order_check) check_accesses(run->take_accesses());
}

}  // namespace tvx::sim
