/*
 * Implements events as numbered records that a stream stamps with the time when its work gets
 * there. A handle is a raw pointer looked up in a process-wide registry, which holds the owning
 * reference. Recording queues a small piece of work on the stream; when it runs it marks the
 * number as reached and wakes the waiting threads. Waiting, on the host or in another stream,
 * always refers to the latest record.
 */
#include "sim/runtime/event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/work_queue.h"

namespace tvx::sim {

// `mutex` guards all that follows it except the condition variable. The event is complete when
// `reached` equals `recorded`; both are 0 before the first record.
class Event {
 public:
  explicit Event(int device) : device(device) {}

  const int device;
  std::mutex mutex;
  std::condition_variable reached_cv;
  std::uint64_t recorded = 0;  // number of the latest record
  std::uint64_t reached = 0;   // number of the latest record the stream reached
  Queued latest;               // the latest record's work
  std::chrono::steady_clock::time_point when;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex mutex;
  // Keyed by the handle's address, so an unknown, null or destroyed handle is looked up without
  // being dereferenced.
  std::unordered_map<Event*, std::shared_ptr<Event>> live;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Records in flight keep the event alive past its destruction.
std::shared_ptr<Event> find(Event* handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find(handle);
  return it == r.live.end() ? nullptr : it->second;
}

}  // namespace

int event_create(Event** event) {
  if (event == nullptr) return report(error_invalid_value);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int fault = device_fault(device)) return report(fault);
  auto e = std::make_shared<Event>(device);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.emplace(e.get(), e);
  *event = e.get();
  return 0;
}

int event_record(Event* handle, Stream* stream) {
  std::shared_ptr<Event> event = find(handle);
  if (event == nullptr) return report(error_invalid_resource_handle);
  int device = 0;
  if (int error = stream_device(stream, &device)) return report(error);
  if (device != event->device) return report(error_invalid_resource_handle);
  // Held across enqueue: the stamp needs the same mutex, so it cannot mark the number as reached
  // before `recorded` and `latest` are set below.
  std::lock_guard lock(event->mutex);
  std::uint64_t number = event->recorded + 1;
  auto stamp = [event, number] {
    // Taken before the lock, so that waiting for the mutex does not shift the time.
    Clock::time_point now = Clock::now();
    {
      std::lock_guard stamp_lock(event->mutex);
      // Records on different streams may be reached out of order. If record 2 lands first, the
      // late record 1 fails this test and keeps neither the number nor the time from standing.
      if (number > event->reached) {
        event->reached = number;
        event->when = now;
      }
    }
    event->reached_cv.notify_all();
  };
  Queued queued;
  // On failure `recorded` and `latest` are unchanged, so the previous record stays in force.
  if (int error = enqueue(stream, stamp, WorkKind::bookkeeping,
                          [] { return std::string("an event record"); }, &queued)) {
    return report(error);
  }
  event->recorded = number;
  event->latest = std::move(queued);
  return 0;
}

int event_synchronize(Event* handle) {
  if (int error = injected_error(TVX_SIM_OP_EVENT_SYNC)) return report(error);
  std::shared_ptr<Event> event = find(handle);
  if (event == nullptr) return report(error_invalid_resource_handle);
  {
    std::unique_lock lock(event->mutex);
    // Fixed at the call, so a record made during the wait does not prolong it.
    std::uint64_t target = event->recorded;
    event->reached_cv.wait(lock, [&] { return event->reached >= target; });
    if (event->latest.op != nullptr) host_synchronised(*event->latest.op);
  }
  return report(device_fault(event->device));
}

int stream_wait_event(Stream* stream, Event* handle) {
  std::shared_ptr<Event> event = find(handle);
  if (event == nullptr) return report(error_invalid_resource_handle);
  int device = 0;
  if (int error = stream_device(stream, &device)) return report(error);
  WaitFor wait_for;
  {
    // Needed because another thread's event_record may replace `latest` while it is read.
    std::lock_guard lock(event->mutex);
    if (event->latest.op == nullptr) return 0;
    wait_for = WaitFor{event->latest.done, event->latest.op->before};
  }
  // The queued work is empty and serves only to carry the wait; work queued behind it on the
  // stream is held up with it.
  return report(
      enqueue(stream, [] {}, WorkKind::bookkeeping, [] { return std::string("an event wait"); },
              nullptr, &wait_for));
}

// The result is end minus start, so it is negative when the end record was reached first.
int event_elapsed_time(float* milliseconds, Event* start_handle, Event* end_handle) {
  if (milliseconds == nullptr) return report(error_invalid_value);
  std::shared_ptr<Event> start = find(start_handle);
  std::shared_ptr<Event> end = find(end_handle);
  if (start == nullptr || end == nullptr) return report(error_invalid_resource_handle);
  Clock::time_point times[2];
  int i = 0;
  for (Event* e : {start.get(), end.get()}) {
    // One event is locked at a time, so the same event may be passed twice and two calls with
    // swapped arguments cannot deadlock.
    std::lock_guard lock(e->mutex);
    if (e->recorded == 0) return report(error_invalid_resource_handle);
    if (e->reached < e->recorded) return report(error_not_ready);
    times[i++] = e->when;
  }
  *milliseconds = std::chrono::duration<float, std::milli>(times[1] - times[0]).count();
  return 0;
}

int event_destroy(Event* handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Erasing nothing means that the handle is unknown or already destroyed.
  if (r.live.erase(handle) == 0) return report(error_invalid_resource_handle);
  return 0;
}

void forget_device_events(int device) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.live, [device](const auto& entry) { return entry.second->device == device; });
}

int live_event_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.live.size());
}

}  // namespace tvx::sim
