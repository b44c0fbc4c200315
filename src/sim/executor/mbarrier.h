#pragma once
// Transaction barriers (mbarrier objects) in a block's shared memory on the CPU device. A
// barrier's phase completes when its pending arrivals and its transaction count both reach 0;
// then the phase advances and the pending count is reset to the expected count. A wait on a
// phase that has not completed suspends the thread until it does; bulk copies tracked by the
// barrier land before a wait on it suspends, so a wait completes as soon as hardware could
// complete it, and one that can never complete ends in the block's deadlock report instead of
// a hang. Misuse hardware leaves undefined is a DeviceFault: an object outside shared memory or
// not 8-byte aligned, use before init, a second init, counts out of range, more arrivals than
// expected, or arriving on a new phase before any wait saw the previous one complete.

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::sim {

class Block;

inline constexpr std::uint32_t mbarrier_max_count = (1u << 20) - 1;

void mbarrier_init(void* barrier, unsigned count);
// expect-tx(tx_bytes) followed by an arrive-on of count 1.
void mbarrier_arrive_expect_tx(void* barrier, unsigned tx_bytes);
void mbarrier_arrive(void* barrier);
// True once the phase of parity `parity` (the current one or the one before) has completed;
// the CPU device returns only then, suspending the thread meanwhile.
bool mbarrier_try_wait_parity(void* barrier, unsigned parity);

class Mbarriers {
 public:
  void reset();
  void init(Block& block, void* barrier, unsigned count);
  void arrive(Block& block, void* barrier, unsigned tx_bytes);
  bool try_wait_parity(Block& block, void* barrier, unsigned parity);

  // The index of the barrier at `barrier` for a bulk copy to complete on later; faults if
  // there is none.
  std::size_t tracked(Block& block, const void* barrier, const char* operation);
  // A tracked copy landed `bytes`.
  void complete_tx(Block& block, std::size_t index, std::uint32_t bytes);
  // The phase barrier `index` is in (the one its pending arrivals and copies complete).
  std::uint32_t phase(std::size_t index) const { return states_[index].phase; }
  std::uintptr_t offset(const Block& block, std::size_t index) const;

  std::string describe_waiting(const Block& block) const;

 private:
  struct State {
    const void* address;
    std::uint32_t expected;
    std::uint32_t pending;
    std::int32_t tx_count;
    std::uint32_t phase;
    bool completion_seen;  // a wait returned true since the last phase completed
    std::vector<unsigned> waiters;
  };

  State& find(Block& block, const void* barrier, const char* operation);
  void check_tx(Block& block, const State& state, std::int64_t tx, const char* operation) const;
  void try_complete(Block& block, State& state);

  std::vector<State> states_;
};

}  // namespace tvx::sim
