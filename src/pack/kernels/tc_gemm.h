#pragma once
// Launcher of the whole-matrix tensor-core GEMM, k_tcg: the noisy product of A (m x k) and B^T
// (n x k) in blocks of 128 rows by 256 columns, each block mined as 256 tiles of 2 rows
// (offsets 0, 8) by 64 columns (offsets 8i, 8i + 1), every tile ending with the tile epilogue
// of the tile kernels.
//
// Blocks: B = (m / 128) * (n / 256), numbered in super-rows of up to 32 block rows: with
// S = 32 * (n / 256), super-row s = b / S holds rho = min(m / 128 - 32 s, 32) block rows, and
// block b lies at block row 32 s + (b mod S) mod rho, block column (b mod S) / rho. Tile t of a
// block at (R, C) has rows 128 R + (t / 4) mod 8 + 16 ((t / 32) mod 8) and that + 8, columns
// 256 C + 2 (t mod 4) + {8i, 8i + 1}; its work index is (b << 8) | t.

#include <cstdint>

#include "pack/kernels/tile_records.h"

namespace tvx::tc_gemm {

// Results of launch_tcg.
inline constexpr int tcg_ok = 0;
inline constexpr int tcg_invalid = 1;
inline constexpr int tcg_failed = 2;

// The opt-in shared memory a device must offer (the part's limit), the dynamic shared memory
// of every k_tcg block (four 24 KB stages, their barriers and the tiles' XOR slots, aligned;
// below the limit, so static shared memory of the module may grow), and its threads.
inline constexpr std::uint32_t tcg_shared_bytes = 101376;
inline constexpr std::uint32_t tcg_dynamic_shared_bytes = 100912;
inline constexpr std::uint32_t tcg_block_threads = 256;

// Bytes of the per-tile jackpot output per block: 256 values of 32 bytes.
inline constexpr std::uint64_t tcg_jackpot_bytes_per_block = 8192;

// Queues k_tcg on `stream` of `device` (the caller has selected it) for blocks first ..
// first + count - 1 and does not wait for it. The slabs are the noisy A and B^T matrices (row
// stride k, 128-byte aligned), read through tensor maps; `key` is the 32-byte jackpot key (the
// A noise key) and `target` the 32-byte little-endian target. The kernel reduces over
// L = k - (k mod r) positions in rank steps of r. Optional outputs: `jackpot_values`, the 32-byte
// jackpot value of tile t of the i-th block of the launch at i * 8192 + 32 t; trigger records of
// hits at `triggers` (capacity records; written only when `counter` is given too).
//
// The device checks, the dynamic shared-memory attribute and the grid cap are redone only when
// the calling thread last launched on another device or in another context of it (a device
// reset makes a new one). Tensor maps are cached per thread and context and passed to the
// kernel as launch parameters.
//
// Returns:
//   tcg_invalid  a null slab, key or target; count = 0; B = 0; first + count > B; r = 0 or not
//                a multiple of 128; a device below compute capability 8.0 or with less opt-in
//                shared memory than tcg_shared_bytes ("needs sm_80+ and 101376 bytes of shared
//                memory")
//   tcg_failed   "device properties failed", "shared attr: <runtime text>", "the driver has no
//                cuTensorMapEncodeTiled", "cuTensorMapEncodeTiled failed (<result>)", "launch:
//                <runtime text>"
//   tcg_ok       queued
int launch_tcg(int device, void* stream, const std::int8_t* noisy_a, const std::int8_t* noisy_bt,
               std::uint32_t m, std::uint32_t n, std::uint32_t k, std::uint32_t r,
               const std::uint8_t* key, const std::uint8_t* target, std::uint64_t first,
               std::uint64_t count, std::uint32_t job_tag, std::uint32_t config_id,
               std::uint8_t* jackpot_values, tvx_trigger* triggers, std::uint32_t* counter,
               std::uint32_t capacity);

// The module's newest launcher failure on the calling thread (160 bytes, "" before any).
const char* error_text();

}  // namespace tvx::tc_gemm
