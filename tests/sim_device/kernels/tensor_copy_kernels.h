#pragma once
// Launchers of the bulk-tensor-copy and transaction-barrier test kernels. Each returns the
// launch's error number; pointers are device memory.

#include <cstddef>
#include <cstdint>

namespace tvx::device_tests {

// One block of 64 threads loads the box at (c0, c1) of the 2-D tensor map `map` into its
// dynamic shared memory (`shared_bytes` of it from a 1024-byte boundary on, zeroed first) at
// `offset`,
// announcing `expect_bytes` on the barrier, waits for it and copies `box_bytes` bytes of shared
// memory from `offset` on, as they lie there, to out. Unless `early` is null, *early receives
// the first byte at `offset` as thread 0 reads it right after issuing the copy, before any
// wait: a race the race check reports.
int launch_tensor_copy(const void* map, int c0, int c1, std::size_t shared_bytes,
                       unsigned offset, unsigned expect_bytes, unsigned box_bytes,
                       std::uint8_t* out, std::uint8_t* early, void* stream);

// 64 threads go through `phases` phases of one mbarrier (count 64): in each, thread t writes
// a word of the phase's buffer, arrives and waits with the phase's parity, then checks its
// neighbour's word and that the previous parity still reads complete. out[t] counts thread t's
// wrong observations. With `skip_arrival`, thread 5 does not arrive in phase 1.
int launch_mbarrier_phases(int phases, bool skip_arrival, std::uint32_t* out, void* stream);

// Transaction barriers used wrongly, by mode, in one block of 32 threads.
enum class MbarrierMisuse : int {
  wait_uninitialised = 0,   // a wait on a barrier nobody initialised
  init_twice,               // thread 0 initialises the barrier a second time
  arrive_past_phase,        // count 1: thread 0 arrives twice without waiting in between
  barrier_in_global,        // the barrier object lies in global memory
};
int launch_mbarrier_misuse(MbarrierMisuse mode, std::uint64_t* global_word, void* stream);

}  // namespace tvx::device_tests
