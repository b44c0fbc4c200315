#pragma once
// Launchers of the warp-instruction test kernels (mma, ldmatrix, shuffles). Each launches one
// block on `stream` and returns the launch's error number; pointers are device memory.

#include <cstdint>

namespace tvx::device_tests {

// Lane L's fragments: a[4L..4L+3], b[2L..2L+1], c[4L..4L+3]; d receives d[4L..4L+3].
int launch_mma_fragments(const std::uint32_t* a, const std::uint32_t* b, const std::int32_t* c,
                         std::int32_t* d, void* stream);

// D (16 x 8, row-major) = A (16 x 32, row-major) * B, with B given as Bt (8 x 32, row n = column
// n of B): both staged in shared memory and loaded with ldmatrix .x4 / .x2.
int launch_mma_from_shared(const std::int8_t* a, const std::int8_t* bt, std::int32_t* d,
                           void* stream);

// `rows` holds matrices 0..3, eight 16-byte rows each (row r of matrix j at 16(8j + r)). Row
// 8j + r is staged in shared slot slot_of[8j + r] (a permutation of 0..31); lane L passes the
// address of slot slot_of[L] plus `misalign` bytes, or, with `from_global`, the global row
// itself. out[4L + j] receives register j of lane L (j < matrices, matrices 1, 2 or 4).
int launch_ldmatrix(const std::uint8_t* rows, const int* slot_of, int matrices, int misalign,
                    bool from_global, std::uint32_t* out, void* stream);

// out[L] = __shfl_xor_sync(0xffffffff, in[L], lane_mask, width).
int launch_shuffle_xor(const std::uint32_t* in, int lane_mask, int width, std::uint32_t* out,
                       void* stream);

// Butterfly sums over 64-bit values: lanes 0..15 with mask 0x0000ffff, lanes 16..31 with mask
// 0xffff0000, each half at the same time; out[L] = the sum over L's half.
int launch_half_warp_sums(const std::uint64_t* in, std::uint64_t* out, void* stream);

// Warp collectives used wrongly, by `mode`.
enum class ShuffleMisuse : int {
  lane_exits = 0,       // lane 5 returns before the shuffle the others wait at
  lanes_at_barrier,     // lanes 16..31 go to __syncthreads instead of the shuffle
  mask_without_self,    // lane 3 passes a mask that leaves it out
  reads_outside_mask,   // mask 0x0000ffff, lane_mask 16: lanes read 16..31
  overlapping_masks,    // lanes 0..15 use the full mask, lanes 16..31 mask 0xffff0000
};
int launch_shuffle_misuse(ShuffleMisuse mode, std::uint32_t* out, void* stream);

}  // namespace tvx::device_tests
