#pragma once
// The shared-memory race check of a block on the CPU device. Every byte of the shared window
// is shadowed by its last writer and its readers in the current barrier interval; an access
// another thread's earlier access in the same interval is not ordered before, where one of the
// two writes, is a race a GPU may run either way.
//
// What orders two accesses of different threads:
//   - a __syncthreads between them (they fall in different barrier intervals);
//   - both threads in one warp, with a warp collective both took part in between (__syncwarp,
//     a shuffle, an mma or ldmatrix; the data a collective itself reads is read at it);
//   - a wait of the later thread (or, through a collective, of a lane of its warp) that saw a
//     transaction-barrier phase complete after the earlier access;
//   - for bytes a bulk tensor copy filled: only a wait that saw the phase of the copy's own
//     barrier complete. Issuing the copy counts as a write of the issuing thread, so the
//     bytes' earlier accesses must be ordered before it; while the copy is in flight any
//     access to them is a race.
// Atomics do not race with each other, only with plain accesses. The check cannot see:
// global-memory ordering between blocks (atomics aside), fences between the generic and the
// async proxy, timing. It
// takes as ordered what a GPU may not order: an access before a barrier phase the accessing
// thread did not arrive on, and lanes that met only in collectives of partial masks once a
// later collective reached both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tvx::sim {

// bulk_copy: a thread issues a bulk copy that will fill the bytes, so it must be ordered after
// every access to them as a write of its own would be.
enum class Access : std::uint8_t {
  read,
  write,
  bulk_copy,
  atomic_read,
  atomic_write,
  atomic_update
};

inline bool is_atomic(Access kind) { return kind >= Access::atomic_read; }
inline bool is_write(Access kind) { return kind != Access::read && kind != Access::atomic_read; }

// A race found at an access: the first byte, and the earlier access it conflicts with.
struct Race {
  std::size_t offset;
  enum Kind { thread_write, thread_read, thread_atomic, copy_landed, copy_in_flight } other;
  unsigned other_thread;  // the thread of thread_* kinds
  std::size_t barrier;    // the mbarrier index of copy_* kinds
  std::uint32_t phase;    // the phase a landed copy completed
};

class RaceCheck {
 public:
  // Starts a block of `threads` threads over a shared window of `window_bytes`.
  void reset(unsigned threads, std::size_t window_bytes);

  // __syncthreads completed: a new interval.
  void barrier();
  // The lanes of `mask` in the warp starting at `first` met in a collective.
  void collective(unsigned first, unsigned mask);
  // A phase of mbarrier `barrier` completed.
  void phase_completed(std::size_t barrier);
  // `thread` saw phase `phase` of mbarrier `barrier` complete (the one completed last).
  void acquired(unsigned thread, std::size_t barrier, std::uint32_t phase);
  // A bulk copy on mbarrier `barrier` filled [offset, offset + bytes) for phase `phase`.
  void copy_landed(std::size_t offset, std::size_t bytes, std::size_t barrier,
                   std::uint32_t phase);

  // Checks and records an access of `thread` to [offset, offset + bytes). `in_flight` answers
  // for a byte offset the mbarrier index of a copy in flight that will fill it, if any.
  template <class InFlight>
  std::optional<Race> access(unsigned thread, std::size_t offset, std::size_t bytes,
                             Access kind, const InFlight& in_flight);

 private:
  static constexpr std::uint16_t copy_owner = 0x8000;  // writer: a bulk copy, low bits its barrier
  static constexpr std::uint16_t atomic_bit = 0x4000;  // writer: an atomic
  static constexpr std::uint16_t many_bit = 0x8000;    // readers: more than one thread
  static constexpr std::uint16_t cross_bit = 0x4000;   // readers: of more than one warp
  static constexpr std::uint16_t thread_bits = 0x07ff;

  struct Cell {
    std::uint32_t write_interval = 0;
    std::uint32_t write_clock = 0;  // the writer's warp clock, or a copy's phase
    std::uint32_t write_completions = 0;  // phase completions of the block before the write
    std::uint32_t read_interval = 0;
    std::uint32_t read_clock = 0;  // the highest warp clock of the readers
    std::uint32_t read_completions = 0;  // before the last read
    std::uint16_t writer = 0;
    std::uint16_t readers = 0;
  };

  bool ordered(unsigned earlier, std::uint32_t clock, std::uint32_t completions,
               unsigned later) const {
    return (earlier / 32 == later / 32 && clock < clocks_[later]) ||
           completions < seen_completions_[later];
  }
  bool has_acquired(unsigned thread, std::size_t barrier, std::uint32_t phase) const {
    const std::size_t i = barrier * threads_ + thread;
    return i < acquired_.size() && acquired_[i] > phase;
  }
  std::optional<Race> check_byte(unsigned thread, std::size_t offset, Access kind);

  std::vector<Cell> cells_;
  std::vector<std::uint32_t> clocks_;    // per thread: its warp clock
  std::vector<std::uint32_t> acquired_;  // [barrier * threads + thread]: phase seen + 1
  // Per thread: the block's phase-completion count at the latest completion it saw.
  std::vector<std::uint32_t> seen_completions_;
  std::vector<std::uint32_t> completed_at_;  // per barrier: the count at its latest completion
  std::uint32_t completions_ = 0;
  unsigned threads_ = 0;
  std::uint32_t interval_ = 0;
};

template <class InFlight>
std::optional<Race> RaceCheck::access(unsigned thread, std::size_t offset, std::size_t bytes,
                                      Access kind, const InFlight& in_flight) {
  for (std::size_t b = offset; b < offset + bytes; ++b) {
    if (const std::optional<std::size_t> copy = in_flight(b)) {
      return Race{b, Race::copy_in_flight, 0, *copy, 0};
    }
    if (auto race = check_byte(thread, b, kind)) return race;
  }
  return std::nullopt;
}

}  // namespace tvx::sim
