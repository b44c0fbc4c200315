#pragma once
// Launchers of the noise module: column pairs, factor rows and noisy rows of a matrix on the
// device, bit for bit the noise of the shared algorithms. Each launcher checks its arguments
// (nothing is launched when they are refused), sizes the grid, queues the kernel on `stream`
// and reports the launch's error; faults of the running kernel surface at the stream's next
// synchronisation. The caller has selected the device. Output buffers must be 16-byte aligned
// (device allocations are).

#include <cstdint>

namespace tvx::noise_kernels {

// Results of the pairs, factor-rows and noisy-rows launchers (the pack's status numbers).
inline constexpr int launch_ok = 0;
inline constexpr int launch_invalid = -1;
inline constexpr int launch_failed = -6;

// Results of the noisy-full and expand launchers.
inline constexpr int full_ok = 0;
inline constexpr int full_invalid = 1;
inline constexpr int full_failed = 2;

// The k column pairs of a noise key and label (32 bytes each) for rank r: out[2j] = x_j,
// out[2j + 1] = y_j. Invalid: a null pointer, r < 32 or not a power of two, k = 0.
int launch_pairs(void* stream, const std::uint8_t* key, const std::uint8_t* label, std::uint32_t r,
                 std::uint32_t k, std::uint32_t* out);

// The factor rows of rows[0 .. count): row rows[q] of the key's factor stream (r values in
// [-32, 31]) at out[q * r]. Invalid: a null pointer, r < 32 or not a power of two, count = 0,
// a grid above 2^31 - 1 blocks.
int launch_factor_rows(void* stream, const std::uint8_t* key, const std::uint8_t* label,
                       std::uint32_t r, const std::uint32_t* rows, std::uint32_t count,
                       std::int8_t* out);

// Noisy rows: out[q * k + j] = clamp(base[rows[q] * k + j] + factors[q * r + x_j]
// - factors[q * r + y_j], -128, 127). Invalid: a null pointer, count = 0, k = 0, a grid above
// 2^31 - 1 blocks.
int launch_noisy_rows(void* stream, const std::int8_t* base, const std::int8_t* factors,
                      const std::uint32_t* pairs, const std::uint32_t* rows, std::uint32_t count,
                      std::uint32_t r, std::uint32_t k, std::int8_t* out);

// Noisy rows 0 .. count - 1 of a whole matrix, 16 columns per thread, factor row q at
// factors[q * r]: one block row per matrix row, split over grid y and z beyond 32768 rows.
// Invalid: a null pointer, count = 0, k not a multiple of 16, r = 0. A failed launch sets the
// error text "noisy launch failed".
int launch_noisy_full(void* stream, const std::int8_t* base, const std::int8_t* factors,
                      const std::uint32_t* pairs, std::uint32_t count, std::uint32_t k,
                      std::uint32_t r, std::int8_t* out);

// n bytes of the BLAKE3 keyed extendable output of the empty input under `key` (32 bytes),
// each byte b written as (b AND 63) - 32. Invalid: a null pointer, n = 0 or not a multiple of
// 64. A failed launch sets the error text "expand launch failed".
int launch_expand(void* stream, const std::uint8_t* key, std::int8_t* out, std::uint64_t n);

// The module's newest launch failure on the calling thread ("" before any).
const char* error_text();

}  // namespace tvx::noise_kernels
