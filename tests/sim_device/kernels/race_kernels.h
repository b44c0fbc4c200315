#pragma once
// Kernels that each hold one fault a GPU would punish but a forgiving CPU device would not,
// with their corrected twins: `faulty` false runs the twin. Each returns the launch's error
// number; out receives what the kernel computed.

#include <cstddef>
#include <cstdint>

namespace tvx::device_tests {

enum class RaceFault : int {
  // 64 threads write s[t]; thread 0 sums s[0..63] into out[0] (twin: a __syncthreads between).
  missing_barrier = 0,
  // 64 threads: v = s[t + 1], then s[t] = v + 1, out[t] = s[t] (twin: a __syncthreads between
  // the read and the write).
  write_after_read,
  // One warp: lane l writes s[l], then reads its neighbour's s[l ^ 1] into out[l] (twin: a
  // shuffle of the warp between).
  warp_without_collective,
};
int launch_race(RaceFault fault, bool faulty, std::uint32_t* out, void* stream);

// 64 threads: thread 0 loads the 128 x 8 box at (0, 0) of the 2-D tensor map `map` into a
// stage; thread 1 writes the stage's byte 5 (faulty: before waiting on the copy's barrier;
// twin: after the wait and a __syncthreads). out receives the stage's 1024 bytes.
int launch_stage_overwrite(const void* map, bool faulty, std::uint8_t* out, void* stream);

// `blocks` blocks of 64 threads atomically add 1 to *counter each.
int launch_count(unsigned blocks, std::uint32_t* counter, void* stream);

}  // namespace tvx::device_tests
