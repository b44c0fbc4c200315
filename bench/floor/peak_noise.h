#pragma once
// The noisy rows of one side of a tile at the best rate a byte gather reaches: each position's
// noise is F[x] - F[y] of the row's factors F, and the noisy value is the strip byte plus it.
// Two ways, of which the floor takes the faster: in-register lookups of a row's factors (byte
// shuffles or permutes, for ranks whose factors fit a few registers), or a factor table of
// sixteen rows interleaved, read sixteen bytes per index, followed by a pass that adds the
// strips. Values are int8 and wrap; pairs are (x, y) words, both below the rank.

#include <cstddef>
#include <cstdint>

namespace tvx::peak {

// Whether lookup_noisy_rows handles `rank` on this CPU (AVX2: up to 32; AVX-512 VBMI: 128).
bool lookup_noise_handles(uint32_t rank);

// out[i n + t] = strips[i n + t] + factors[i rank + x_t] - factors[i rank + y_t] for i < rows,
// t < n, n a multiple of 64.
void lookup_noisy_rows(const int8_t* factors, uint32_t rank, const uint32_t* pairs,
                       const int8_t* strips, std::size_t rows, std::size_t n, int8_t* out);

// noise[16 t + i] = table[16 x_t + i] - table[16 y_t + i] for t < n: the noise of sixteen rows.
void table_noise(const int8_t* table, const uint32_t* pairs, std::size_t n, int8_t* noise);

// out[t] = strips[t] + noise[t] for t < bytes, a multiple of 64.
void noisy_add(const int8_t* strips, const int8_t* noise, std::size_t bytes, int8_t* out);

}  // namespace tvx::peak
