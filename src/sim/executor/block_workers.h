#pragma once
// The host threads that help run the blocks of the CPU device's grids: one small pool for the
// process (at most as many threads as cores, with the launching thread counted), shared by all
// launches of all streams.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tvx::sim {

class BlockWorkers {
 public:
  static BlockWorkers& instance();

  // Helper threads besides the launching one.
  std::size_t size() const { return threads_.size(); }
  void post(std::function<void()> task);

 private:
  explicit BlockWorkers(std::size_t threads);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
};

}  // namespace tvx::sim
