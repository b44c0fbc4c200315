/*
 * Finds device work that touches the same bytes with nothing ordering the two. A queued operation
 * carries a clock of the earlier operations it waits for and the host epoch of that moment. While
 * the work runs, check_accesses compares each accessed range with the last writer and the readers
 * in the allocation's log, then records the operation there. A pair counts as ordered if the later
 * clock covers the earlier operation or a host synchronisation had covered it by that epoch;
 * otherwise a DeviceFault is thrown.
 */
#include "sim/runtime/stream_order.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "sim/runtime/device_fault.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"

namespace tvx::sim {

// Both lists are sorted by stream id, so one pass merges them and keeps the larger number of a
// shared stream: {1: 3, 2: 5} joined with {2: 4, 3: 1} gives {1: 3, 2: 5, 3: 1}.
void OrderClock::join(const OrderClock& other) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  merged.reserve(entries_.size() + other.entries_.size());
  auto a = entries_.cbegin();
  auto b = other.entries_.cbegin();
  while (a != entries_.cend() || b != other.entries_.cend()) {
    if (b == other.entries_.cend() || (a != entries_.cend() && a->first < b->first)) {
      merged.push_back(*a++);
    } else if (a == entries_.cend() || b->first < a->first) {
      merged.push_back(*b++);
    } else {
      merged.emplace_back(a->first, std::max(a->second, b->second));
      ++a;
      ++b;
    }
  }
  entries_ = std::move(merged);
}

void OrderClock::advance(std::uint64_t stream, std::uint64_t number) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), stream,
                             [](const auto& entry, std::uint64_t s) { return entry.first < s; });
  if (it != entries_.end() && it->first == stream) {
    it->second = std::max(it->second, number);
  } else {
    entries_.insert(it, {stream, number});
  }
}

bool OrderClock::covers(std::uint64_t stream, std::uint64_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), stream,
                             [](const auto& entry, std::uint64_t s) { return entry.first < s; });
  // A number stands for all earlier ones of its stream, which runs in order: {2: 5} covers
  // operations 1 to 5 of stream 2.
  return it != entries_.end() && it->first == stream && it->second >= number;
}

// The operation numbers of one stream that host synchronisations covered, as (epoch, number)
// steps: from the synchronisation `epoch` on, operations up to `number` are known complete.
class HostKnowledge {
 public:
  void cover(std::uint64_t epoch, std::uint64_t number) {
    std::lock_guard lock(mutex_);
    // A step is added only when the number grows, and epochs rise because host_synchronised calls
    // this under the streams' mutex. known_by's binary search needs that order.
    if (steps_.empty() || steps_.back().second < number) steps_.emplace_back(epoch, number);
  }
  // The highest operation number covered by the synchronisations up to `epoch`.
  std::uint64_t known_by(std::uint64_t epoch) const {
    std::lock_guard lock(mutex_);
    auto it = std::upper_bound(steps_.begin(), steps_.end(), epoch,
                               [](std::uint64_t e, const auto& step) { return e < step.first; });
    // With steps (2, 4) and (5, 9), epoch 4 gives 4, epoch 5 gives 9 and epoch 1 gives 0, which is
    // below the first operation number, 1.
    return it == steps_.begin() ? 0 : std::prev(it)->second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps_;
};

namespace {

struct Streams {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::uint64_t epoch = 0;
  std::map<std::uint64_t, std::shared_ptr<HostKnowledge>> known;
};

Streams& streams() {
  static Streams* s = new Streams;
  return *s;
}

thread_local OperationRef running;

}  // namespace

StreamIdentity new_stream_identity() {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  StreamIdentity identity{s.next_id++, std::make_shared<HostKnowledge>()};
  s.known.emplace(identity.id, identity.known);
  return identity;
}

std::uint64_t host_epoch() {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  return s.epoch;
}

void host_synchronised(const Operation& op) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  const std::uint64_t epoch = ++s.epoch;
  // The clock names operations of other streams too, so waiting for one operation also marks as
  // known what it waited for.
  op.before.for_each([&](std::uint64_t stream, std::uint64_t number) {
    auto it = s.known.find(stream);
    if (it != s.known.end()) it->second->cover(epoch, number);
  });
}

const OperationRef& running_operation() { return running; }

RunningOperation::RunningOperation(OperationRef op) { running = std::move(op); }

RunningOperation::~RunningOperation() { running.reset(); }

// Segments of an allocation with their last writer and the readers since it, one reader per
// stream (a stream's later reader is ordered after its earlier ones, so it stands for them).
class AccessLog {
 public:
  struct Segment {
    std::size_t end;
    OperationRef writer;
    std::vector<OperationRef> readers;
  };

  std::mutex mutex;
  std::map<std::size_t, Segment> segments;  // by first byte; they never overlap

  // Splits segments so that `at` starts one (if a segment covers it).
  void split(std::size_t at) {
    auto it = segments.upper_bound(at);
    if (it == segments.begin()) return;
    --it;
    if (it->first == at || it->second.end <= at) return;
    // Both halves keep the writer and readers: [0, 100) split at 40 becomes [0, 40) and [40, 100)
    // with the same history.
    Segment tail = it->second;
    it->second.end = at;
    segments.emplace(at, std::move(tail));
  }
};

std::shared_ptr<AccessLog> new_access_log() { return std::make_shared<AccessLog>(); }

namespace {

// The first test lets an operation touch its own bytes again. The last uses the epoch at which the
// later operation was queued, so a host synchronisation made after that does not order the pair.
bool ordered_before(const Operation& earlier, const Operation& later) {
  return &earlier == &later || later.before.covers(earlier.stream, earlier.number) ||
         earlier.known->known_by(later.host_epoch) >= earlier.number;
}

std::string describe(const Operation& op) {
  return op.what() + " (operation " + std::to_string(op.number) + " of " + op.where + ")";
}

// Thrown inside the running task, so the stream's worker catches it and raises it as the device's
// fault.
[[noreturn]] void report(const Operation& op, const AccessedRange& range, std::size_t at,
                         std::size_t end, const Operation& other, bool other_wrote) {
  char place[160];
  std::snprintf(place, sizeof place, " %zu bytes at offset %zu of a %zu-byte device allocation",
                end - at, at, range.allocation_bytes);
  throw DeviceFault(error_launch_failure,
                    "stream-order fault: " + describe(op) + (range.write ? " writes" : " reads") +
                        place + ", which " + describe(other) +
                        (other_wrote ? " wrote" : " read") +
                        "; no stream order, legacy-stream rule, event wait or host "
                        "synchronisation orders the two");
}

void check_range(const Operation& op, const AccessedRange& range) {
  AccessLog& log = *range.log;
  std::lock_guard lock(log.mutex);
  // After both splits no segment crosses an edge of the range, so each one inside can take a new
  // writer or reader as a whole.
  log.split(range.begin);
  log.split(range.end);
  // Bytes nothing touched yet become a segment of their own first.
  std::size_t at = range.begin;
  // For the range [0, 100) with one segment [20, 40), this adds [0, 20) and [40, 100), each
  // without writer or readers.
  for (auto it = log.segments.lower_bound(range.begin); at < range.end;) {
    const std::size_t next = it == log.segments.end() ? range.end : std::min(it->first, range.end);
    if (at < next) {
      it = log.segments.emplace_hint(it, at, AccessLog::Segment{next, nullptr, {}});
    }
    at = it->second.end;
    ++it;
  }
  for (auto it = log.segments.lower_bound(range.begin);
       it != log.segments.end() && it->first < range.end; ++it) {
    AccessLog::Segment& segment = it->second;
    if (segment.writer != nullptr && !ordered_before(*segment.writer, op)) {
      report(op, range, it->first, segment.end, *segment.writer, true);
    }
    if (range.write) {
      for (const OperationRef& reader : segment.readers) {
        if (!ordered_before(*reader, op)) report(op, range, it->first, segment.end, *reader, false);
      }
      // The stored reference keeps the operation alive for later checks. The readers can go, as
      // the new writer was just found to be ordered after each of them.
      segment.writer = running_operation();
      segment.readers.clear();
    } else {
      auto same = std::find_if(segment.readers.begin(), segment.readers.end(),
                               [&](const OperationRef& r) { return r->stream == op.stream; });
      if (same != segment.readers.end()) {
        *same = running_operation();
      } else {
        segment.readers.push_back(running_operation());
      }
    }
  }
}

}  // namespace

void check_accesses(std::vector<AccessedRange> ranges) {
  const OperationRef& op = running_operation();
  // With no running operation there is no clock to compare, so the access is neither checked nor
  // logged.
  if (op == nullptr || ranges.empty() || !order_check_on()) return;
  // Writes first, so that a kernel's read of bytes it wrote itself finds itself the writer.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const AccessedRange& a, const AccessedRange& b) { return a.write > b.write; });
  for (const AccessedRange& range : ranges) check_range(*op, range);
}

bool order_check_on() { return stream_order_check_on(); }

}  // namespace tvx::sim
