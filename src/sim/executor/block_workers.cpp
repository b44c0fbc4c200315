/*
 * Keeps a process-wide queue of tasks and the threads that drain it: the first call of instance()
 * starts the pool, post() adds a task and wakes one thread, and tasks are taken in posting order.
 */
#include "sim/executor/block_workers.h"

#include <algorithm>

namespace tvx::sim {

BlockWorkers& BlockWorkers::instance() {
  // Never destroyed: streams may still run grids while the process exits.
  static BlockWorkers* workers = [] {
    // An unknown core count is reported as 0; the floor of 1 keeps the subtraction below from
    // wrapping.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return new BlockWorkers(std::min<std::size_t>(cores, 8) - 1);
  }();
  return *workers;
}

BlockWorkers::BlockWorkers(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

void BlockWorkers::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BlockWorkers::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tvx::sim
