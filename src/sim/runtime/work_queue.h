#pragma once
// How the parts of the CPU device put work on streams and wait for it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/runtime/stream_order.h"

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

// A queued piece of work: its completion and its place in the stream order.
struct Queued {
  std::shared_ptr<Completion> done;
  OperationRef op;
};

// Work of another stream that a piece of work waits for (an event's record).
struct WaitFor {
  std::shared_ptr<Completion> done;
  OrderClock before;
};

// Queues `task` on `stream` (null: the default stream of the current device), behind the work
// it must wait for (and `wait_for`, when given). `what` names it, when a stream-order fault
// does ("kernel k_fused", "a device-to-host copy of 4 bytes"). Fails with
// error_invalid_resource_handle for an unknown stream, the device's errors, or its sticky
// fault (then nothing is queued). `queued`, when given, receives the work's completion and
// operation.
int enqueue(Stream* stream, std::function<void()> task, WorkKind kind,
            std::function<std::string()> what,
            Queued* queued = nullptr, const WaitFor* wait_for = nullptr);

// Waits for all work queued so far on every stream of `device`. With `synchronises` it is a
// host synchronisation of the device (its work counts as complete for what is queued later).
void drain_device(int device, bool synchronises = false);
// Waits for all work queued so far on every stream of every device.
void drain_all_devices();

// Destroys every stream made on `device` (after its work); the default stream stays.
void destroy_device_streams(int device);

int live_stream_count();

}  // namespace tvx::sim
