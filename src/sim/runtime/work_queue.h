#pragma once
// How the parts of the CPU device put work on streams and wait for it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tvx::sim {

class Stream;

// Set once a piece of work has run (or was skipped because its device had faulted).
class Completion {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    finished_cv_.wait(lock, [this] { return done_; });
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool done_ = false;
};

enum class WorkKind {
  device,       // device work: skipped once the device has a sticky fault
  bookkeeping,  // runs regardless (event stamps, synchronisation markers)
};

// The device of `stream` (null: the current device, whose default stream it names).
int stream_device(Stream* stream, int* device);

// Queues `task` on `stream` (null: the default stream of the current device), behind the work
// it must wait for. Fails with error_invalid_resource_handle for an unknown stream, the
// device's errors, or its sticky fault (then nothing is queued). `done`, when given, receives
// the work's completion.
int enqueue(Stream* stream, std::function<void()> task, WorkKind kind,
            std::shared_ptr<Completion>* done = nullptr);

// Waits for all work queued so far on every stream of `device`.
void drain_device(int device);
// Waits for all work queued so far on every stream of every device.
void drain_all_devices();

// Destroys every stream made on `device` (after its work); the default stream stays.
void destroy_device_streams(int device);

int live_stream_count();

}  // namespace tvx::sim
