/*
 * Implements the CPU device's memory operations on ordinary process memory, with every live block
 * entered in one address-ordered registry under a mutex. Copies and fills check their arguments at
 * the call and become tasks on a stream; when such a task runs, it checks access order, moves the
 * bytes and marks device bytes as written. Address lookups go through per-thread caches that
 * expire when the registry's generation changes. Frees drain queued work with the mutex released,
 * because that work may need it, and only then remove the entry and delete the block.
 */
#include "sim/runtime/memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sim/runtime/device_state.h"
#include "sim/runtime/errors.h"
#include "sim/runtime/fault_points.h"
#include "sim/runtime/last_error.h"
#include "sim/runtime/stream_order.h"
#include "sim/runtime/work_queue.h"

namespace tvx::sim {
namespace {

// Each block must be deleted with the same alignment it was allocated with, so the device and host
// paths each keep to their own constant.
constexpr std::align_val_t device_alignment{256};
constexpr std::align_val_t host_alignment{4096};

struct Allocation {
  std::size_t size;
  int device;  // -1 for host memory
  unsigned flags;
  // One bit per byte of device memory, set once something wrote the byte; null for host memory.
  std::shared_ptr<std::atomic<unsigned char>[]> written;
  // The stream-order check's record of the device memory's accesses; null for host memory.
  std::shared_ptr<AccessLog> log;
};

struct Registry {
  std::mutex mutex;
  // Keyed by start address. The order matters: the block that may contain an address is the one
  // just before upper_bound of that address.
  std::map<std::uintptr_t, Allocation> live;
  // Bumped by every allocation and free, so the lookups each host thread caches go stale.
  std::atomic<std::uint64_t> generation{1};
};

// Never destroyed, so threads and static destructors that run late can still use it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// True when [p, p + count) lies in one allocation that kernels can reach.
bool device_accessible(const void* p, std::size_t count) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.upper_bound(address(p));
  if (it == r.live.begin()) return false;
  --it;
  const Allocation& a = it->second;
  // Host memory counts as reachable by kernels only if it was allocated with the mapped flag.
  if (a.device < 0 && (a.flags & host_alloc_mapped) == 0) return false;
  std::uintptr_t offset = address(p) - it->first;
  // Comparing count with the room left avoids computing p + count, which could wrap. For a
  // 100-byte block and offset 90, a count of 10 passes and 11 fails. A count of 0 still needs p
  // inside the block.
  return offset < a.size && count <= a.size - offset;
}

// Removes the allocation that starts at `p` if it is of the wanted sort.
bool take(void* p, bool host, Allocation* taken) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find(address(p));
  // Only the exact start address matches, so a pointer into the middle of a block is refused, as
  // is one of the other sort.
  if (it == r.live.end() || (it->second.device < 0) != host) return false;
  *taken = it->second;
  r.live.erase(it);
  // Bumped while the mutex is held; the release order pairs with the acquire load in look_up.
  r.generation.fetch_add(1, std::memory_order_release);
  return true;
}

// The block must be entered before its pointer is handed out, or the accessibility checks would
// refuse it.
void add(void* p, Allocation a) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.emplace(address(p), a);
  r.generation.fetch_add(1, std::memory_order_release);
}

// A range around an address that a lookup of the calling thread found: inside a device
// allocation (bits set) or between allocations (no bits). Kernels touch few ranges besides
// device memory (their stacks, parameters, thread-local indices), so a few cached gaps serve.
// A cached range stays valid while the registry's generation is unchanged.
struct Lookup {
  // The registry counts from 1, so an unused slot with generation 0 is not taken for a valid one.
  std::uint64_t generation = 0;
  std::uintptr_t begin = 0, end = 0;
  std::atomic<unsigned char>* bits = nullptr;
  // Shares ownership of the array that bits points into, so the raw pointer stays usable even if
  // another thread frees the allocation meanwhile.
  std::shared_ptr<std::atomic<unsigned char>[]> keep;
  std::shared_ptr<AccessLog> log;
};

// Returns a reference to a slot of the calling thread's cache. Later lookups by the same thread
// may overwrite that slot, so callers finish with the result before they look up the next address.
const Lookup& look_up(std::uintptr_t p) {
  // Kernels interleave several buffers, so a few allocations are cached too.
  thread_local Lookup inside[8];
  thread_local unsigned next_inside = 0;
  thread_local Lookup between[4];
  thread_local unsigned next_between = 0;
  Registry& r = registry();
  // Read before the mutex is taken. If an allocation or free slips in between, the new slot
  // carries the older number and is simply looked up again next time, rather than being trusted
  // too long.
  const std::uint64_t generation = r.generation.load(std::memory_order_acquire);
  for (const Lookup& cached : inside) {
    // One unsigned comparison tests both ends. For a range 0x1000 to 0x1100, p = 0x10FF gives 0xFF
    // and matches, while p = 0x0FFF wraps to the largest value and fails.
    if (cached.generation == generation && p - cached.begin < cached.end - cached.begin) {
      return cached;
    }
  }
  for (const Lookup& cached : between) {
    if (cached.generation == generation && p - cached.begin < cached.end - cached.begin) {
      return cached;
    }
  }
  std::lock_guard lock(r.mutex);
  auto next = r.live.upper_bound(p);
  if (next != r.live.begin()) {
    auto it = std::prev(next);
    // Host allocations have no written bits, so an address inside one falls through and is cached
    // as a range without bits.
    if (p - it->first < it->second.size && it->second.written) {
      // Slots are replaced in rotation, so the one filled longest ago goes first.
      Lookup& slot = inside[next_inside++ % 8];
      slot = Lookup{generation, it->first, it->first + it->second.size,
                    it->second.written.get(), it->second.written, it->second.log};
      return slot;
    }
  }
  const std::uintptr_t low =
      next == r.live.begin() ? 0 : std::prev(next)->first + std::prev(next)->second.size;
  const std::uintptr_t high = next == r.live.end() ? UINTPTR_MAX : next->first;
  Lookup& slot = between[next_between++ % 4];
  // Inside a host block, low is that block's end and lies above p, so the range must start at p
  // instead. For a host block 0x1000 to 0x1100 and p = 0x1040, the cached range runs from 0x1040
  // to the next allocation.
  slot = Lookup{generation, std::min(low, p), std::max(high, p + 1), nullptr, nullptr, nullptr};
  return slot;
}

// Sets the bits for bytes [from, to), bit b % 8 of element b / 8. For 5 to 18, the first loop sets
// bits 5 to 7 of element 0, the second fills element 1 whole, and the last sets bits 0 and 1 of
// element 2. Partial elements need fetch_or so that bits set by other threads at the same time
// survive; a whole element can be stored outright because nothing here clears bits.
void mark_written(std::atomic<unsigned char>* bits, std::size_t from, std::size_t to) {
  for (; from < to && from % 8 != 0; ++from) {
    bits[from / 8].fetch_or(static_cast<unsigned char>(1u << (from % 8)), std::memory_order_relaxed);
  }
  for (; from + 8 <= to; from += 8) bits[from / 8].store(0xFF, std::memory_order_relaxed);
  for (; from < to; ++from) {
    bits[from / 8].fetch_or(static_cast<unsigned char>(1u << (from % 8)), std::memory_order_relaxed);
  }
}

bool valid_kind(int kind) {
  return kind == copy_host_to_device || kind == copy_device_to_host ||
         kind == copy_device_to_device;
}

int check_copy(void* destination, const void* source, std::size_t count, int kind) {
  // The direction is checked first, so a bad kind is reported as such even when the pointers are
  // null too.
  if (!valid_kind(kind)) return error_invalid_memcpy_direction;
  if (destination == nullptr || source == nullptr) return error_invalid_value;
  bool device_destination = kind != copy_device_to_host;
  bool device_source = kind != copy_host_to_device;
  // Only the sides that the kind places on the device are looked up in the registry; a host side
  // just has to be non-null, since pageable memory is not registered.
  if (device_destination && !device_accessible(destination, count)) return error_invalid_value;
  if (device_source && !device_accessible(source, count)) return error_invalid_value;
  return 0;
}

// The parts of [address, address + bytes) in device allocations, for the stream-order check.
void add_device_ranges(const void* address, std::size_t bytes, bool write,
                       std::vector<AccessedRange>& ranges) {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < bytes;) {
    const Lookup& found = look_up(p + i);
    // Stops at the end of the found range or of the request, whichever comes first. The found
    // range contains p + i, so each round advances by at least one byte.
    const std::size_t span = std::min<std::uintptr_t>(bytes - i, found.end - (p + i));
    if (found.log != nullptr) {
      // Offsets are recorded relative to the start of the allocation, not as addresses.
      const std::size_t start = p + i - found.begin;
      ranges.push_back({found.log, start, start + span, found.end - found.begin, write});
    }
    i += span;
  }
}

// Checks a copy's or fill's accesses when it runs.
void check_transfer(void* destination, const void* source, std::size_t count) {
  if (!order_check_on()) return;
  std::vector<AccessedRange> ranges;
  add_device_ranges(destination, count, true, ranges);
  // A fill passes a null source and so records a write without a read.
  if (source != nullptr) add_device_ranges(source, count, false, ranges);
  check_accesses(std::move(ranges));
}

// The copy, spoiled by `c` when fault injection chose it.
std::function<void()> copy_task(void* destination, const void* source, std::size_t count,
                                CopyCorruption c = {}) {
  // Captures the pointers, not the bytes: the source is read when the task runs.
  return [=] {
    check_transfer(destination, source, count);
    std::memcpy(destination, source, count);
    mark_device_bytes_written(destination, count);
    // Applied after the copy, so the destination alone is spoiled and the source keeps its value.
    // An offset at or beyond count changes nothing.
    if (c.mask != 0 && c.offset < count) static_cast<std::uint8_t*>(destination)[c.offset] ^= c.mask;
  };
}

std::function<void()> fill_task(void* destination, int value, std::size_t count) {
  return [=] {
    check_transfer(destination, nullptr, count);
    std::memset(destination, value, count);
    mark_device_bytes_written(destination, count);
  };
}

std::function<std::string()> copy_name(int kind, std::size_t count) {
  // The text is built only when the returned function is called. The kind indexes the table
  // directly, so it must have passed valid_kind before.
  return [kind, count] {
    static constexpr const char* names[] = {"", "a host-to-device copy", "a device-to-host copy",
                                            "a device-to-device copy"};
    return std::string(names[kind]) + " of " + std::to_string(count) + " bytes";
  };
}

std::function<std::string()> fill_name(std::size_t count) {
  return [count] { return "a memset of " + std::to_string(count) + " bytes"; };
}

// Whether `p` lies in a host allocation (pinned memory).
bool is_host_memory(const void* p) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.upper_bound(address(p));
  if (it == r.live.begin()) return false;
  --it;
  return it->second.device < 0 && address(p) - it->first < it->second.size;
}

// Queues on the default stream and waits, then answers the device's sticky fault. With
// `host_synchronous` the wait counts as a host synchronisation of the work (a copy that returns
// once it completed); without, the work counts as complete only when the stream is next
// synchronised (a pageable host-to-device copy, whose data may still be on its way).
int run_on_default_stream(std::function<void()> task, std::function<std::string()> what,
                          bool host_synchronous) {
  Queued queued;
  if (int error = enqueue(nullptr, std::move(task), WorkKind::device, std::move(what), &queued)) {
    return error;
  }
  // The default stream runs this task after the work queued there earlier, so the fault read below
  // may stem from that earlier work rather than from this task.
  queued.done->wait();
  if (host_synchronous) host_synchronised(*queued.op);
  int device = 0;
  current_device(&device);
  return device_fault(device);
}

}  // namespace

int device_malloc(void** pointer, std::size_t size) {
  if (pointer == nullptr) return report(error_invalid_value);
  if (int error = injected_error(TVX_SIM_OP_MALLOC)) return report(error);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int fault = device_fault(device)) return report(fault);
  // A size of 0 succeeds with a null pointer and creates no registry entry, but only after
  // injected errors and sticky faults have had their say.
  if (size == 0) {
    *pointer = nullptr;
    return 0;
  }
  // The device's budget is charged before the real allocation, and given back if that allocation
  // fails.
  if (int error = reserve_memory(device, size)) return report(error);
  void* p = ::operator new(size, device_alignment, std::nothrow);
  if (p == nullptr) {
    release_memory(device, size);
    return report(error_memory_allocation);
  }
  // Gives fresh memory fixed contents instead of whatever the heap held. This fill is not recorded
  // as a write, so the bytes still count as unwritten.
  std::memset(p, device_junk, size);
  // One bit per byte, rounded up: 10 bytes need (10 + 7) / 8 = 2 elements. The empty parentheses
  // after the array size zero them, which means nothing is written yet.
  add(p, Allocation{size, device, 0,
                    std::shared_ptr<std::atomic<unsigned char>[]>(
                        new std::atomic<unsigned char>[(size + 7) / 8]()),
                    new_access_log()});
  *pointer = p;
  return 0;
}

int device_free(void* pointer) {
  if (pointer == nullptr) return 0;
  Allocation a{};
  {
    // This first look only validates the pointer and learns which device to drain. The lock ends
    // with the block because queued copies and fills call look_up, which takes the same mutex;
    // draining under it could deadlock.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(address(pointer));
    if (it == r.live.end() || it->second.device < 0) return report(error_invalid_value);
    a = it->second;
  }
  drain_device(a.device);
  // Checked again because another thread may have freed the block during the drain. The entry must
  // go before the delete, or a new allocation at the same address would find its key still taken.
  if (!take(pointer, false, &a)) return report(error_invalid_value);
  ::operator delete(pointer, device_alignment);
  release_memory(a.device, a.size);
  // The memory is released even when the device carries a sticky fault; the fault is reported
  // afterwards.
  return report(device_fault(a.device));
}

int host_alloc(void** pointer, std::size_t size, unsigned flags) {
  constexpr unsigned known = host_alloc_portable | host_alloc_mapped | host_alloc_write_combined;
  if (pointer == nullptr || (flags & ~known) != 0) return report(error_invalid_value);
  if (int error = injected_error(TVX_SIM_OP_HOST_ALLOC)) return report(error);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int fault = device_fault(device)) return report(fault);
  if (size == 0) {
    *pointer = nullptr;
    return 0;
  }
  void* p = ::operator new(size, host_alignment, std::nothrow);
  if (p == nullptr) return report(error_memory_allocation);
  // Host blocks are marked by device -1, carry no written bits or access log, and are not charged
  // to a device's memory.
  add(p, Allocation{size, -1, flags, nullptr, nullptr});
  *pointer = p;
  return 0;
}

int host_get_device_pointer(void** device_pointer, void* host_pointer, unsigned flags) {
  if (device_pointer == nullptr || flags != 0) return report(error_invalid_value);
  // Both tests are needed: the first rejects device pointers, the second host memory that was not
  // allocated as mapped. Host and device share one address space here, so the answer is the same
  // pointer, and one into the middle of a block works too.
  if (!is_host_memory(host_pointer) || !device_accessible(host_pointer, 1)) {
    return report(error_invalid_value);
  }
  *device_pointer = host_pointer;
  return 0;
}

int host_free(void* pointer) {
  if (pointer == nullptr) return 0;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(address(pointer));
    if (it == r.live.end() || it->second.device >= 0) return report(error_invalid_value);
  }
  // A host block has no owning device, so work on every device's streams might still use it. As in
  // device_free, the mutex is released for the drain and the entry is checked again after it.
  drain_all_devices();
  Allocation a{};
  if (!take(pointer, true, &a)) return report(error_invalid_value);
  ::operator delete(pointer, host_alignment);
  return 0;
}

int mem_get_info(std::size_t* free, std::size_t* total) {
  if (free == nullptr || total == nullptr) return report(error_invalid_value);
  int device = 0;
  if (int error = current_device(&device)) return report(error);
  if (int fault = device_fault(device)) return report(fault);
  std::uint64_t f = 0, t = 0;
  memory_info(device, &f, &t);
  *free = f;
  *total = t;
  return 0;
}

int copy_memory(void* destination, const void* source, std::size_t count, int kind) {
  if (int error = injected_error(TVX_SIM_OP_COPY)) return report(error);
  // An empty copy only has its direction checked; the pointers are not looked at. It comes after
  // the injected error, so it can still be made to fail.
  if (count == 0) return valid_kind(kind) ? 0 : report(error_invalid_memcpy_direction);
  if (int error = check_copy(destination, source, count, kind)) return report(error);
  // Copies to the host, and copies from pinned memory to the device, count as synchronised on
  // return. Pageable uploads and device-to-device copies do not, although the call waits for them
  // as well.
  const bool host_synchronous = kind == copy_device_to_host ||
                                (kind == copy_host_to_device && is_host_memory(source));
  // copy_corruption() is asked only once the checks have passed, so refused and empty copies never
  // reach it.
  return report(run_on_default_stream(copy_task(destination, source, count, copy_corruption()),
                                      copy_name(kind, count), host_synchronous));
}

int copy_memory_async(void* destination, const void* source, std::size_t count, int kind,
                      Stream* stream) {
  if (int error = injected_error(TVX_SIM_OP_COPY)) return report(error);
  if (count == 0) return valid_kind(kind) ? 0 : report(error_invalid_memcpy_direction);
  if (int error = check_copy(destination, source, count, kind)) return report(error);
  // The arguments were checked at the call, but the bytes move when the stream gets to the task,
  // so both buffers must stay valid and the source unchanged until then.
  return report(enqueue(stream, copy_task(destination, source, count, copy_corruption()),
                        WorkKind::device, copy_name(kind, count)));
}

int set_memory(void* destination, int value, std::size_t count) {
  if (int error = injected_error(TVX_SIM_OP_MEMSET)) return report(error);
  if (count == 0) return 0;
  if (!device_accessible(destination, count)) return report(error_invalid_value);
  // A fill of host memory waits for completion, since the host can read the result directly; a
  // fill of device memory returns as soon as it is queued.
  if (is_host_memory(destination)) {
    return report(run_on_default_stream(fill_task(destination, value, count), fill_name(count),
                                        true));
  }
  return report(
      enqueue(nullptr, fill_task(destination, value, count), WorkKind::device, fill_name(count)));
}

int set_memory_async(void* destination, int value, std::size_t count, Stream* stream) {
  if (int error = injected_error(TVX_SIM_OP_MEMSET)) return report(error);
  if (count == 0) return 0;
  if (!device_accessible(destination, count)) return report(error_invalid_value);
  return report(
      enqueue(stream, fill_task(destination, value, count), WorkKind::device, fill_name(count)));
}

int copy_to_symbol_async(const void* symbol, const void* source, std::size_t count,
                         std::size_t offset, int kind, Stream* stream) {
  if (int error = injected_error(TVX_SIM_OP_SYMBOL_COPY)) return report(error);
  if (symbol == nullptr) return report(error_invalid_symbol);
  if (kind != copy_host_to_device && kind != copy_device_to_device) {
    return report(error_invalid_memcpy_direction);
  }
  if (count == 0) return 0;
  // Refuses an offset that would carry the address past the end of the address space.
  if (source == nullptr || offset > SIZE_MAX - address(symbol)) {
    return report(error_invalid_value);
  }
  if (kind == copy_device_to_device && !device_accessible(source, count)) {
    return report(error_invalid_value);
  }
  // The symbol is writable storage of the CPU device's kernels; only its address is const.
  void* destination = const_cast<char*>(static_cast<const char*>(symbol)) + offset;
  // Passes no corruption, so copy_corruption() is not consulted for symbol copies.
  return report(enqueue(stream, copy_task(destination, source, count), WorkKind::device,
                        [count] {
                          return "a copy of " + std::to_string(count) + " bytes to a device symbol";
                        }));
}

std::optional<UnwrittenByte> first_unwritten_device_byte(const void* address, std::size_t bytes) {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < bytes;) {
    const Lookup& found = look_up(p + i);
    const std::size_t span = std::min<std::uintptr_t>(bytes - i, found.end - (p + i));
    // Ranges outside device allocations have no bits and are skipped, so host memory, stacks and
    // the like are never reported as unwritten.
    if (found.bits != nullptr) {
      const std::size_t start = p + i - found.begin;
      for (std::size_t b = start; b < start + span; ++b) {
        if ((found.bits[b / 8].load(std::memory_order_relaxed) & (1u << (b % 8))) == 0) {
          // Gives the offset from address, the offset in the allocation, and the allocation's
          // size. For a 64-byte block at 0x1000, a check of 8 bytes from 0x1010 whose first
          // unwritten byte is at 0x1013 answers 3, 19 and 64.
          return UnwrittenByte{i + (b - start), b, found.end - found.begin};
        }
      }
    }
    i += span;
  }
  return std::nullopt;
}

DeviceSpan device_span(const void* address) {
  const Lookup& found = look_up(reinterpret_cast<std::uintptr_t>(address));
  // The log pointer refers into the calling thread's cache slot and holds only until later lookups
  // reuse that slot. Outside device allocations it is null, while begin and end still bound a
  // range that has no log.
  return DeviceSpan{found.log != nullptr ? &found.log : nullptr, found.begin, found.end};
}

// Walks the range allocation by allocation as the check above does; parts without bits are passed
// over, which makes it harmless for a copy to host memory.
void mark_device_bytes_written(const void* address, std::size_t bytes) {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < bytes;) {
    const Lookup& found = look_up(p + i);
    const std::size_t span = std::min<std::uintptr_t>(bytes - i, found.end - (p + i));
    if (found.bits != nullptr) {
      const std::size_t start = p + i - found.begin;
      mark_written(found.bits, start, start + span);
    }
    i += span;
  }
}

// Unlike device_free, this drains nothing, so queued work must have stopped using these blocks
// before the call. The device must be a real number, because -1 would select the host allocations.
void release_device_allocations(int device) {
  std::vector<std::pair<void*, std::size_t>> doomed;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.live.begin(); it != r.live.end();) {
      if (it->second.device == device) {
        doomed.emplace_back(reinterpret_cast<void*>(it->first), it->second.size);
        it = r.live.erase(it);
      } else {
        ++it;
      }
    }
    // One bump covers the whole batch, since the mutex is held throughout.
    r.generation.fetch_add(1, std::memory_order_release);
  }
  // Deleting and returning the budget happen outside the lock, once no entry refers to the blocks
  // any more.
  for (const auto& [pointer, size] : doomed) {
    ::operator delete(pointer, device_alignment);
    release_memory(device, size);
  }
}

// Counts device and host blocks together; zero-size requests were never entered and do not appear.
int live_allocation_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.live.size());
}

}  // namespace tvx::sim
