/*
 * Simulates transaction barriers with state kept beside the block's shared memory and keyed by
 * each barrier's address. The free functions find the current block and forward to its Mbarriers.
 * Arrivals lower the pending count and may raise the transaction count, landed copies lower the
 * latter, and both paths end in try_complete, which advances the phase and releases the waiters.
 * Entries are only appended until reset, so an index stays valid for a whole block while a
 * reference may not.
 */
#include "sim/executor/mbarrier.h"

#include <cstdio>

#include "sim/executor/access_checks.h"
#include "sim/executor/block.h"
#include "sim/runtime/errors.h"

namespace tvx::sim {
namespace {

std::string where(const Block& block, const void* barrier) {
  char text[64];
  std::snprintf(text, sizeof text, "the mbarrier at shared offset 0x%llx",
                static_cast<unsigned long long>(block.shared().offset(barrier)));
  return text;
}

void require_object(const void* barrier, const char* operation) {
  require_shared(barrier, 8, operation);
  require_aligned(barrier, 8, operation);
}

}  // namespace

void mbarrier_init(void* barrier, unsigned count) {
  Block& block = Block::current();
  block.mbarriers().init(block, barrier, count);
}

void mbarrier_arrive_expect_tx(void* barrier, unsigned tx_bytes) {
  Block& block = Block::current();
  block.mbarriers().arrive(block, barrier, tx_bytes);
}

void mbarrier_arrive(void* barrier) {
  Block& block = Block::current();
  block.mbarriers().arrive(block, barrier, 0);
}

bool mbarrier_try_wait_parity(void* barrier, unsigned parity) {
  Block& block = Block::current();
  return block.mbarriers().try_wait_parity(block, barrier, parity);
}

// Forgetting the entries lets the same addresses be initialised again, and it invalidates every
// index handed out by tracked.
void Mbarriers::reset() { states_.clear(); }

// The reference is good only until the next init, whose push_back may move the vector. Control
// must not come back from block.fault, as nothing is returned after it.
Mbarriers::State& Mbarriers::find(Block& block, const void* barrier, const char* operation) {
  require_object(barrier, operation);
  for (State& state : states_) {
    if (state.address == barrier) return state;
  }
  block.fault(error_launch_failure,
              std::string(operation) + " on " + where(block, barrier) + ", never initialised");
}

void Mbarriers::init(Block& block, void* barrier, unsigned count) {
  require_object(barrier, "mbarrier.init");
  for (const State& state : states_) {
    if (state.address == barrier) {
      block.fault(error_launch_failure,
                  "mbarrier.init on " + where(block, barrier) + ", which is already initialised");
    }
  }
  if (count == 0 || count > mbarrier_max_count) {
    block.fault(error_launch_failure, "mbarrier.init of " + where(block, barrier) +
                                          " with count " + std::to_string(count) +
                                          ", outside 1..2^20-1");
  }
  // completion_seen starts true because phase 0 has no earlier phase that a wait could have seen.
  states_.push_back(State{barrier, count, count, 0, 0, true, {}});
}

// `tx` is 64 bits wide so that callers can test the new count before narrowing it to 32 bits.
// Negative values are legal, since a copy may land before the arrival that announces its bytes.
void Mbarriers::check_tx(Block& block, const State& state, std::int64_t tx,
                         const char* operation) const {
  if (tx > std::int64_t{mbarrier_max_count} || tx < -std::int64_t{mbarrier_max_count}) {
    block.fault(error_launch_failure,
                std::string(operation) + " takes the transaction count of " +
                    where(block, state.address) + " to " + std::to_string(tx) +
                    ", outside -(2^20-1)..2^20-1");
  }
}

void Mbarriers::arrive(Block& block, void* barrier, unsigned tx_bytes) {
  const char* operation = tx_bytes > 0 ? "mbarrier.arrive.expect_tx" : "mbarrier.arrive";
  State& state = find(block, barrier, operation);
  // The flag is cleared only when a phase completes, so the phase is at least 1 here and the
  // subtraction in the message does not wrap.
  if (!state.completion_seen) {
    block.fault(error_launch_failure,
                std::string(operation) + " on phase " + std::to_string(state.phase) + " of " +
                    where(block, barrier) + " before any wait saw phase " +
                    std::to_string(state.phase - 1) + " complete");
  }
  // Pending arrivals at 0 in an open phase mean that the transaction count is not 0 yet; otherwise
  // try_complete would have reset them.
  if (state.pending == 0) {
    block.fault(error_launch_failure,
                std::string(operation) + " beyond the " + std::to_string(state.expected) +
                    " arrivals expected in phase " + std::to_string(state.phase) + " of " +
                    where(block, barrier));
  }
  check_tx(block, state, std::int64_t{state.tx_count} + tx_bytes, operation);
  // Both counters must change before try_complete looks at them. If the last arrival announces 64
  // bytes, pending is 0 but the count is 64, and the phase stays open until copies deliver those
  // bytes.
  state.tx_count += static_cast<std::int32_t>(tx_bytes);
  --state.pending;
  try_complete(block, state);
}

void Mbarriers::try_complete(Block& block, State& state) {
  if (state.pending != 0 || state.tx_count != 0) return;
  // The completion is recorded before the waiters are released, so that their later acquired calls
  // find it.
  if (RaceCheck* race = block.race_check()) race->phase_completed(static_cast<std::size_t>(&state - states_.data()));
  ++state.phase;
  state.pending = state.expected;
  state.completion_seen = false;
  std::vector<unsigned> woken;
  // The list is emptied before the release, so a released thread that waits again is registered
  // for the new phase.
  woken.swap(state.waiters);
  block.release(woken, false);
}

bool Mbarriers::try_wait_parity(Block& block, void* barrier, unsigned parity) {
  // An index is held instead of a reference because other threads may initialise barriers while
  // this one is suspended, moving the vector.
  const std::size_t index = tracked(block, barrier, "mbarrier.try_wait.parity");
  if (parity > 1) {
    block.fault(error_launch_failure, "mbarrier.try_wait.parity on " + where(block, barrier) +
                                          " with parity " + std::to_string(parity));
  }
  // The phase of parity `parity` is complete once the current phase has the other parity.
  const auto complete = [&] { return (states_[index].phase & 1u) != parity; };
  // In phase 0 a wait for parity 0 is incomplete, and it becomes complete in phase 1. Landing the
  // tracked copies may itself finish the phase, so the condition is tested again before
  // suspending.
  if (!complete()) block.copies().land_tracked_by(block, index);
  while (!complete()) {
    states_[index].waiters.push_back(block.thread());
    block.wait();
  }
  // This permits arrivals on the current phase; without it the next arrive would fault.
  states_[index].completion_seen = true;
  // A wait for parity 1 in phase 0 returns at once. Its phase - 1 wraps to 2^32-1, which acquired
  // turns into 0 by adding 1, so no phase is recorded as seen.
  if (RaceCheck* race = block.race_check()) {
    // The phase of that parity that completed last.
    race->acquired(block.thread(), index, states_[index].phase - 1);
  }
  return true;
}

std::size_t Mbarriers::tracked(Block& block, const void* barrier, const char* operation) {
  return static_cast<std::size_t>(&find(block, barrier, operation) - states_.data());
}

// If 64 bytes land before their arrival, the count goes to -64 and the later expect-tx of 64
// brings it back to 0. The phase cannot complete in between unless the count is 0 and no arrivals
// are pending.
void Mbarriers::complete_tx(Block& block, std::size_t index, std::uint32_t bytes) {
  State& state = states_[index];
  check_tx(block, state, std::int64_t{state.tx_count} - bytes, "a bulk copy's complete-tx");
  state.tx_count -= static_cast<std::int32_t>(bytes);
  try_complete(block, state);
}

std::uintptr_t Mbarriers::offset(const Block& block, std::size_t index) const {
  return block.shared().offset(states_[index].address);
}

// Pending arrivals above 0 point to threads that never arrived, a positive transaction count to
// announced bytes that were not delivered, and a negative one to more bytes delivered than
// announced.
std::string Mbarriers::describe_waiting(const Block& block) const {
  std::string text;
  for (const State& state : states_) {
    if (state.waiters.empty()) continue;
    text += ' ' + std::to_string(state.waiters.size()) + " threads wait on " +
            where(block, state.address) + " for phase " + std::to_string(state.phase) + ": " +
            std::to_string(state.pending) + " of " + std::to_string(state.expected) +
            " arrivals pending, transaction count " + std::to_string(state.tx_count) +
            ", no bulk copy in flight;";
  }
  return text;
}

}  // namespace tvx::sim
