/*
 * Detects unordered accesses to shared memory by keeping, for each byte, its last recorded write
 * and a merged summary of its readers. Order is judged from three counters: the barrier interval,
 * a clock per thread that collectives advance, and the block's count of completed barrier phases.
 * Synchronisation calls move these counters, and check_byte compares an access with the cell
 * before recording it. A racing access therefore leaves the cell of its byte unchanged.
 */
#include "sim/executor/race_check.h"

#include <algorithm>

namespace tvx::sim {

void RaceCheck::reset(unsigned threads, std::size_t window_bytes) {
  // The shadow only grows. New cells carry interval 0, which is never current, so they count as
  // untouched.
  if (cells_.size() < window_bytes) cells_.resize(window_bytes);
  // Cells of earlier blocks are stale by their interval; clear them only when it wraps.
  if (++interval_ == 0) {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    interval_ = 1;
  }
  threads_ = threads;
  clocks_.assign(threads, 1);
  // Its rows are as long as the block's thread count, so entries from a block of another size
  // would be misread.
  acquired_.clear();
  seen_completions_.assign(threads, 0);
  completed_at_.clear();
  completions_ = 0;
}

void RaceCheck::barrier() {
  // Advancing the interval makes all cells stale without touching them. Interval 0 is skipped
  // because it marks an empty record.
  if (++interval_ == 0) {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    interval_ = 1;
  }
}

// Each loop visits the set bits of the mask, lowest first: with `first` 32 and mask 0b101 it
// visits threads 32 and 34. If their clocks are 3 and 5, both become 6, so whatever either did at
// clock 5 or earlier is ordered before what both do next.
void RaceCheck::collective(unsigned first, unsigned mask) {
  std::uint32_t clock = 0;
  for (unsigned m = mask; m != 0; m &= m - 1) {
    clock = std::max(clock, clocks_[first + static_cast<unsigned>(__builtin_ctz(m))]);
  }
  for (unsigned m = mask; m != 0; m &= m - 1) {
    clocks_[first + static_cast<unsigned>(__builtin_ctz(m))] = clock + 1;
  }
  // A lane's waits order its warp's lanes too, once they meet.
  std::uint32_t completions = 0;
  for (unsigned m = mask; m != 0; m &= m - 1) {
    completions = std::max(completions, seen_completions_[first + static_cast<unsigned>(__builtin_ctz(m))]);
  }
  for (unsigned m = mask; m != 0; m &= m - 1) {
    seen_completions_[first + static_cast<unsigned>(__builtin_ctz(m))] = completions;
  }
  // One row per barrier: each participating lane takes over the latest phase that any of them saw.
  for (std::size_t base = 0; base < acquired_.size(); base += threads_) {
    std::uint32_t seen = 0;
    for (unsigned m = mask; m != 0; m &= m - 1) {
      seen = std::max(seen, acquired_[base + first + static_cast<unsigned>(__builtin_ctz(m))]);
    }
    for (unsigned m = mask; m != 0; m &= m - 1) {
      acquired_[base + first + static_cast<unsigned>(__builtin_ctz(m))] = seen;
    }
  }
}

void RaceCheck::phase_completed(std::size_t barrier) {
  if (completed_at_.size() <= barrier) completed_at_.resize(barrier + 1, 0);
  // Counting completions across all barriers gives a single order: an access recorded at count 2
  // is ordered before a thread that has seen completion 3.
  completed_at_[barrier] = ++completions_;
}

void RaceCheck::acquired(unsigned thread, std::size_t barrier, std::uint32_t phase) {
  if (barrier < completed_at_.size()) {
    seen_completions_[thread] = std::max(seen_completions_[thread], completed_at_[barrier]);
  }
  if (acquired_.size() < (barrier + 1) * threads_) acquired_.resize((barrier + 1) * threads_, 0);
  std::uint32_t& seen = acquired_[barrier * threads_ + thread];
  // Phases are stored plus 1 so that 0 can mean none seen: phase 0 is stored as 1, which
  // has_acquired finds greater than 0.
  seen = std::max(seen, phase + 1);
}

void RaceCheck::copy_landed(std::size_t offset, std::size_t bytes, std::size_t barrier,
                            std::uint32_t phase) {
  for (std::size_t b = offset; b < offset + bytes && b < cells_.size(); ++b) {
    Cell& cell = cells_[b];
    cell.write_interval = interval_;
    // For a copy this field holds a phase instead of a warp clock; the copy_owner bit tells
    // check_byte which reading applies.
    cell.write_clock = phase;
    cell.writer = static_cast<std::uint16_t>(copy_owner | (barrier & 0x3fff));
    cell.read_interval = 0;
  }
}

std::optional<Race> RaceCheck::check_byte(unsigned thread, std::size_t offset, Access kind) {
  Cell& cell = cells_[offset];
  const bool atomic = is_atomic(kind);
  const bool write = is_write(kind);
  const std::uint32_t clock = clocks_[thread];

  if (cell.write_interval == interval_) {
    if ((cell.writer & copy_owner) != 0) {
      const std::size_t barrier = cell.writer & ~copy_owner;
      // Neither a collective clock nor another barrier's completion is accepted here, only a wait
      // on the copy's own barrier, possibly passed on by a collective.
      if (!has_acquired(thread, barrier, cell.write_clock)) {
        return Race{offset, Race::copy_landed, 0, barrier, cell.write_clock};
      }
    } else {
      const unsigned writer = cell.writer & thread_bits;
      const bool atomic_writer = (cell.writer & atomic_bit) != 0;
      // A write conflicts unless it is the thread's own, both accesses are atomic, or a collective
      // or an observed phase completion orders it first.
      if (writer != thread && !(atomic && atomic_writer) &&
          !ordered(writer, cell.write_clock, cell.write_completions, thread)) {
        return Race{offset, atomic_writer ? Race::thread_atomic : Race::thread_write, writer, 0,
                    0};
      }
    }
  }
  if (write && cell.read_interval == interval_) {
    const unsigned reader = cell.readers & thread_bits;
    const bool many = (cell.readers & many_bit) != 0;
    const bool others = many || reader != thread;
    const bool same_warp = (cell.readers & cross_bit) == 0 && reader / 32 == thread / 32;
    // The cell keeps the highest clock of its readers, so passing it passes them all, but clocks
    // compare only within one warp. Otherwise the writer must have seen a completion later than
    // the last read: reads at count 2 need a seen count of at least 3.
    if (others && !(same_warp && cell.read_clock < clock) &&
        cell.read_completions >= seen_completions_[thread]) {
      return Race{offset, Race::thread_read, reader, 0, 0};
    }
  }

  // An atomic after a plain write of the same interval leaves the plain write on record:
  // other threads' atomics must still be ordered after it.
  const bool plain_on_record = cell.write_interval == interval_ &&
                               (cell.writer & (atomic_bit | copy_owner)) == 0;
  if (write && !(atomic && plain_on_record)) {
    cell.write_interval = interval_;
    cell.write_clock = clock;
    cell.write_completions = completions_;
    cell.writer = static_cast<std::uint16_t>(thread | (atomic ? atomic_bit : 0));
    // Later writes need only be ordered after this one, which is after the reads it passed.
    cell.read_interval = 0;
  } else if (!atomic) {
    if (cell.read_interval != interval_) {
      cell.read_interval = interval_;
      cell.read_clock = clock;
      cell.read_completions = completions_;
      cell.readers = static_cast<std::uint16_t>(thread);
    } else {
      // Only the latest reader's number is kept, so the flags must carry over what is lost. Reader
      // 3 followed by reader 40 sets both, as 3 / 32 is 0 and 40 / 32 is 1, and they stay set for
      // later reads.
      const unsigned reader = cell.readers & thread_bits;
      std::uint16_t flags = cell.readers & (many_bit | cross_bit);
      if (reader != thread) flags |= many_bit;
      if (reader / 32 != thread / 32) flags |= cross_bit;
      cell.read_clock = std::max(cell.read_clock, clock);
      cell.read_completions = completions_;
      cell.readers = static_cast<std::uint16_t>(thread | flags);
    }
  }
  return std::nullopt;
}

}  // namespace tvx::sim
