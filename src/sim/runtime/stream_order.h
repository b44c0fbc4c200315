#pragma once
// The stream-order check of the CPU device. The CPU device runs each stream's work in order on
// a worker of its own, and a simple emulator would order much more than CUDA does; this check
// holds device work to what the CUDA Runtime API promises instead. Each device allocation keeps,
// per byte range, the operation that last wrote it and the operations that read it since (a
// copy, a memset or a kernel, with its stream and its place there). An operation that touches
// a range whose writer (or, for a write, whose readers) nothing orders before it is a
// stream-order fault naming both, a sticky launch failure like the shared-memory race check's.
//
// What orders operation A before operation B, from the CUDA Runtime API reference ("API
// synchronization behavior", "Stream synchronization behavior", cudaStreamCreateWithFlags,
// cudaStreamWaitEvent, cudaEventSynchronize, cudaMemcpy, cudaMemset), as this project reads it:
//   - one stream runs its work in the order it was queued;
//   - the legacy default stream waits for all earlier work of the device's blocking streams,
//     and their later work waits for it; a stream made with cudaStreamNonBlocking does neither;
//   - cudaStreamWaitEvent makes a stream's later work wait for the event's record;
//   - a host synchronisation (cudaStreamSynchronize, cudaDeviceSynchronize,
//     cudaEventSynchronize) that covered A orders A before all work queued after it returns;
//   - cudaMemcpy is a legacy-stream operation. From pageable host memory to the device it "may
//     return before the DMA to the final destination has completed", so it counts as complete
//     only when the legacy stream is next synchronised; from pinned host memory, and from the
//     device to the host, it returns once the copy completed; device to device it does not
//     synchronise the host at all;
//   - cudaMemset is asynchronous with respect to the host (a legacy-stream operation that
//     completes when that stream is next synchronised) unless it fills pinned host memory.
//
// What the check cannot see: host code's own reads and writes (of mapped or pinned host memory,
// which kernels reach directly), `__constant__` symbols, ordering that host threads hand each
// other (a host synchronisation counts for every thread, as if the threads shared what they
// learnt), the implicit synchronisation some drivers add around allocations, and, in builds
// without the access instrumentation (AddressSanitizer), a kernel's plain loads and stores:
// there only its bulk tensor copies count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx::sim {

// What is ordered before an operation: for each stream (by id) the highest operation number.
class OrderClock {
 public:
  void join(const OrderClock& other);
  void advance(std::uint64_t stream, std::uint64_t number);
  bool covers(std::uint64_t stream, std::uint64_t number) const;
  template <class F>
  void for_each(F f) const {
    for (const auto& [stream, number] : entries_) f(stream, number);
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries_;  // sorted by stream
};

// How far host synchronisations have covered one stream's work, over time.
class HostKnowledge;

// A copy, a fill, a kernel or a stream's bookkeeping, as queued.
struct Operation {
  std::uint64_t stream = 0;  // the stream's id
  std::uint64_t number = 0;  // its place in that stream, from 1
  OrderClock before;  // what streams and events order before it, itself included
  std::uint64_t host_epoch = 0;  // the host synchronisations made before it was queued
  std::shared_ptr<HostKnowledge> known;  // its stream's
  // Names it, when a fault does: "a host-to-device copy of 64 bytes", "kernel k_fused", ...
  std::function<std::string()> what;
  std::string where;  // "the legacy stream of device 0", ...
};
using OperationRef = std::shared_ptr<const Operation>;

// A new stream's id and the record of what host synchronisations covered of it.
struct StreamIdentity {
  std::uint64_t id;
  std::shared_ptr<HostKnowledge> known;
};
StreamIdentity new_stream_identity();

// The number of host synchronisations made so far: an operation queued now is ordered after
// everything they covered.
std::uint64_t host_epoch();
// A host synchronisation has waited for `op` (and so for everything ordered before it).
void host_synchronised(const Operation& op);

// The operation the calling stream worker runs, null elsewhere.
const OperationRef& running_operation();
class RunningOperation {
 public:
  explicit RunningOperation(OperationRef op);
  ~RunningOperation();
  RunningOperation(const RunningOperation&) = delete;
  RunningOperation& operator=(const RunningOperation&) = delete;
};

// The accesses to one device allocation, by byte range.
class AccessLog;

struct AccessedRange {
  std::shared_ptr<AccessLog> log;
  std::size_t begin, end;  // offsets in the allocation
  std::size_t allocation_bytes;
  bool write;
};

std::shared_ptr<AccessLog> new_access_log();

// Checks the running operation's accesses against each log and records them; the first fault
// found is thrown as a DeviceFault (error_launch_failure). Ranges of one log may overlap; a
// write counts for a read of the same bytes. Nothing is checked outside a stream worker or
// with the check off.
void check_accesses(std::vector<AccessedRange> ranges);

bool order_check_on();

}  // namespace tvx::sim
