/*
 * Queues device work on streams, runs it on one worker thread per stream and lets the host wait
 * for it. Work enters through push_locked, which under the registry's mutex collects the
 * completions to wait for, builds the clock the order check reads and makes the work the stream's
 * new tail. The worker takes items in order, waits for those completions, runs the task and
 * finishes its own completion. The host waits on completions after releasing the registry's mutex,
 * so a slow stream does not hold up queueing elsewhere.
 */
#include "sim/runtime/stream.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sim/runtime/device_fault.h"
#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/settings.h"
#include "sim/runtime/work_queue.h"

namespace tvx::sim {

// `after` holds shared completions rather than streams, so a stream can be destroyed while others
// still wait for its work.
struct Work {
  std::function<void()> task;
  WorkKind kind;
  std::vector<std::shared_ptr<Completion>> after;  // work of other streams to wait for
  std::shared_ptr<Completion> done;
  OperationRef op;
};

class Stream {
 public:
  Stream(int device, bool blocking, bool legacy)
      : device(device),
        blocking(blocking),
        identity(new_stream_identity()),
        name(legacy ? "the legacy stream of device " + std::to_string(device)
                    : std::string(blocking ? "blocking" : "non-blocking") + " stream " +
                          std::to_string(identity.id) + " of device " + std::to_string(device)) {
    // A finished tail lets a wait on an unused stream return at once; tail_op stays null until the
    // first work is queued.
    tail = std::make_shared<Completion>();
    tail->finish();
    // Started last, when every member exists, because run() uses the mutex, queue and condition at
    // once.
    worker_ = std::thread([this] { run(); });
  }

  // Runs what is still queued, then stops the worker.
  ~Stream() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void push(Work work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

  const int device;
  const bool blocking;
  const StreamIdentity identity;
  const std::string name;
  // Guarded by the registry's mutex: the last work queued, its operation and the count.
  std::shared_ptr<Completion> tail;
  OperationRef tail_op;
  std::uint64_t queued = 0;

 private:
  void run() {
    for (;;) {
      Work work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      for (const auto& other : work.after) other->wait();
      // Once the device has a fault, ordinary work is skipped while bookkeeping still runs.
      // finish() is called either way, or streams and host threads waiting for this item would
      // hang.
      if (work.kind == WorkKind::bookkeeping || device_fault(device) == 0) {
        const RunningOperation running(work.op);
        execute(work.task);
      }
      work.done->finish();
    }
  }

  // An exception leaving a worker thread would end the process, so each kind becomes a device
  // fault. A DeviceFault with error 0 is raised as error_launch_failure, since 0 means no fault.
  void execute(const std::function<void()>& task) {
    try {
      task();
    } catch (const DeviceFault& fault) {
      raise_device_fault(device, fault.error() != 0 ? fault.error() : error_launch_failure,
                         fault.what());
    } catch (const std::exception& e) {
      raise_device_fault(device, error_launch_failure, e.what());
    } catch (...) {
      raise_device_fault(device, error_launch_failure, "unknown exception in device work");
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> queue_;
  bool closing_ = false;
  std::thread worker_;
};

namespace {

// `mutex` guards the live set, the default streams and each Stream's tail, tail_op and count. It
// is taken before a stream's own mutex_ (in push), so code holding mutex_ must not take it.
struct Registry {
  std::mutex mutex;
  std::unordered_set<Stream*> live;
  // Default streams, made at first use and kept for the life of the process.
  std::array<Stream*, max_devices> legacy{};
};

// Never destroyed: default streams may still run while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Finds the stream a handle names; the registry's mutex must be held.
int resolve(Registry& r, Stream* handle, Stream** stream) {
  if (handle == nullptr) {
    int device = 0;
    if (int error = current_device(&device)) return error;
    if (r.legacy[device] == nullptr) r.legacy[device] = new Stream(device, true, true);
    *stream = r.legacy[device];
    return 0;
  }
  if (!r.live.contains(handle)) return error_invalid_resource_handle;
  *stream = handle;
  return 0;
}

// What orders `work` after the work of other streams, as it is queued on `stream`.
OrderClock order_before(Registry& r, Stream* stream, Work& work) {
  // The tail's clock includes the tail itself, because push_locked advances it by the operation's
  // own number. With 3 operations queued on default stream 1 and 5 on blocking stream 2, the next
  // default one waits for stream 2's tail and ends up with the clock {1: 4, 2: 5}.
  OrderClock before = stream->tail_op != nullptr ? stream->tail_op->before : OrderClock{};
  const auto after = [&](Stream* other) {
    work.after.push_back(other->tail);
    if (other->tail_op != nullptr) before.join(other->tail_op->before);
  };
  if (stream == r.legacy[stream->device]) {
    for (Stream* other : r.live) {
      if (other->device == stream->device && other->blocking) after(other);
    }
  } else if (stream->blocking && r.legacy[stream->device] != nullptr) {
    after(r.legacy[stream->device]);
  }
  return before;
}

// Queues work behind what it must wait for; the registry's mutex must be held.
Queued push_locked(Registry& r, Stream* stream, std::function<void()> task, WorkKind kind,
                   std::function<std::string()> what, const WaitFor* wait_for = nullptr) {
  Work work{std::move(task), kind, {}, std::make_shared<Completion>(), nullptr};
  auto op = std::make_shared<Operation>();
  op->before = order_before(r, stream, work);
  if (wait_for != nullptr) {
    work.after.push_back(wait_for->done);
    op->before.join(wait_for->before);
  }
  op->stream = stream->identity.id;
  op->number = ++stream->queued;
  op->before.advance(op->stream, op->number);
  // Host synchronisations up to this epoch came before the work was queued and so can order it;
  // later ones cannot.
  op->host_epoch = host_epoch();
  op->known = stream->identity.known;
  op->what = std::move(what);
  op->where = stream->name;
  work.op = op;
  // Tail and queue change under one hold of the registry's mutex, so the tail is the last item the
  // worker will run. Pushing after a release would let two threads queue in the other order.
  stream->tail = work.done;
  stream->tail_op = op;
  Queued queued{work.done, op};
  stream->push(std::move(work));
  return queued;
}

// What a synchronisation of `handle` waits for: the stream's last work, or for the default
// stream a marker queued now, which also waits for the blocking streams' earlier work.
int sync_point(Stream* handle, Queued* point, int* device) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Stream* stream = nullptr;
  if (int error = resolve(r, handle, &stream)) return error;
  *device = stream->device;
  // The marker goes through push_locked directly, past the fault test in enqueue, so the default
  // stream can still be synchronised after a device fault.
  if (handle == nullptr) {
    *point = push_locked(r, stream, [] {}, WorkKind::bookkeeping,
                         [] { return std::string("a synchronisation marker"); });
  } else {
    *point = Queued{stream->tail, stream->tail_op};
  }
  return 0;
}

}  // namespace

int stream_device(Stream* handle, int* device) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Stream* stream = nullptr;
  if (int error = resolve(r, handle, &stream)) return error;
  *device = stream->device;
  return 0;
}

int enqueue(Stream* handle, std::function<void()> task, WorkKind kind,
            std::function<std::string()> what, Queued* queued, const WaitFor* wait_for) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Stream* stream = nullptr;
  if (int error = resolve(r, handle, &stream)) return error;
  if (int fault = device_fault(stream->device)) return fault;
  Queued work = push_locked(r, stream, std::move(task), kind, std::move(what), wait_for);
  if (queued != nullptr) *queued = std::move(work);
  return 0;
}

void drain_device(int device, bool synchronises) {
  std::vector<Queued> pending;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.legacy[device] != nullptr) {
      pending.push_back({r.legacy[device]->tail, r.legacy[device]->tail_op});
    }
    for (Stream* s : r.live) {
      if (s->device == device) pending.push_back({s->tail, s->tail_op});
    }
  }
  // Each tail stands for its whole stream, as a worker runs items in order. Work queued after the
  // snapshot is not waited for.
  for (const Queued& q : pending) {
    q.done->wait();
    // Only a drain that acts as a host synchronisation tells the order check what is now complete.
    if (synchronises && q.op != nullptr) host_synchronised(*q.op);
  }
}

void drain_all_devices() {
  for (int device = 0; device < max_devices; ++device) drain_device(device);
}

void destroy_device_streams(int device) {
  std::vector<Stream*> doomed;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.live.begin(); it != r.live.end();) {
      if ((*it)->device == device) {
        doomed.push_back(*it);
        it = r.live.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Deleted after the lock is released, since each destructor runs the rest of its queue. The
  // streams left `live` first, so their handles no longer resolve.
  for (Stream* s : doomed) delete s;
}

int live_stream_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.live.size());
}

int stream_create(Stream** stream, unsigned flags) {
  if (stream == nullptr || (flags & ~stream_non_blocking) != 0) {
    return report(error_invalid_value);
  }
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int fault = device_fault(device)) return report(fault);
  auto* s = new Stream(device, (flags & stream_non_blocking) == 0, false);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert(s);
  *stream = s;
  return 0;
}

int stream_synchronize(Stream* stream) {
  if (int error = injected_error(TVX_SIM_OP_STREAM_SYNC)) return report(error);
  Queued point;
  int device = 0;
  if (int error = sync_point(stream, &point, &device)) return report(error);
  point.done->wait();
  if (point.op != nullptr) host_synchronised(*point.op);
  // Read after the wait, so the answer includes a failure of the work just waited for.
  return report(device_fault(device));
}

int stream_destroy(Stream* stream) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (stream == nullptr || r.live.erase(stream) == 0) {
      return report(error_invalid_resource_handle);
    }
  }
  // Read now because the stream is gone after the delete, which waits for queued work. The order
  // check is not told of this wait.
  int device = stream->device;
  delete stream;
  return report(device_fault(device));
}

int device_synchronize() {
  if (int error = injected_error(TVX_SIM_OP_DEVICE_SYNC)) return report(error);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  drain_device(device, true);
  return report(device_fault(device));
}

}  // namespace tvx::sim
