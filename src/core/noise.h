#pragma once
// Noise derivation: the two noise keys from the job key and the commitments, then from a key
// and a label the factor rows, column pairs and noise strips of a matrix.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/blake3.h"
#include "core/cpu_kernels/simd_level.h"

namespace tvx {

// Labels of the two matrices' noise: the ASCII name, zero-padded to 32 bytes.
inline constexpr b3::Bytes32 kANoiseLabel = {'A', '_', 't', 'e', 'n', 's', 'o', 'r'};
inline constexpr b3::Bytes32 kBtNoiseLabel = {'B', '_', 't', 'e', 'n', 's', 'o', 'r'};

// The keys that bind the matrix dimensions into the seeds: BLAKE3 hashes of these contexts.
inline constexpr std::string_view kABindingContext = "tavix/cert-v3/noise-seed/A";
inline constexpr std::string_view kBtBindingContext = "tavix/cert-v3/noise-seed/B";
inline constexpr b3::Bytes32 kABindingKey = {
    0x6e, 0x87, 0xe1, 0x72, 0xdb, 0x4b, 0xc6, 0x79, 0xde, 0xd7, 0x81, 0x4d, 0x3d, 0xfb, 0x3e, 0x65,
    0xe4, 0xe2, 0x4b, 0x3a, 0x05, 0xd1, 0x37, 0x4e, 0x34, 0x2b, 0x4f, 0x2e, 0xa5, 0x76, 0xd5, 0x4a};
inline constexpr b3::Bytes32 kBtBindingKey = {
    0x6b, 0xb4, 0x80, 0x6f, 0x25, 0xde, 0x06, 0x27, 0x0c, 0xd2, 0xc3, 0xea, 0x8d, 0x1e, 0xe8, 0x64,
    0x59, 0xed, 0xa6, 0xa9, 0xb0, 0xd1, 0xeb, 0x4c, 0x35, 0x33, 0xf7, 0x16, 0x80, 0x78, 0xa0, 0xab};

// What a mixture-of-experts proof binds into the A seed.
struct MoeNoiseData {
  std::span<const uint32_t> routing_end_offsets;
  b3::Bytes32 hash_routing{};
};

struct NoiseKeys {
  b3::Bytes32 bt{};  // keys the B^T rows
  b3::Bytes32 a{};   // keys the A rows; also the jackpot key

  bool operator==(const NoiseKeys&) const = default;
};

// With `v3` the seeds also bind m (for A) and n, the per-expert column count (for B^T).
// `moe` is null without mixture of experts.
NoiseKeys noise_keys(const b3::Bytes32& job_key, const b3::Bytes32& hash_a,
                     const b3::Bytes32& hash_b, uint32_t m, uint32_t n, bool v3,
                     const MoeNoiseData* moe);

// One factor row of `rank` values in [-32, 31] per requested row, in request order.
struct FactorRows {
  uint32_t rank = 0;
  std::vector<int8_t> values;  // row i at [i * rank, (i + 1) * rank)

  std::size_t count() const { return rank == 0 ? 0 : values.size() / rank; }
  std::span<const int8_t> row(std::size_t i) const;
};

// The factor rows of the given row numbers: each row's `rank` bytes of the key's factor stream.
FactorRows factor_rows(const b3::Bytes32& noise_key, const b3::Bytes32& label, uint16_t rank,
                       std::span<const uint64_t> rows);

// Trivial, so that runs of pairs are copied as bytes.
struct ColumnPair {
  uint32_t x;
  uint32_t y;

  bool operator==(const ColumnPair&) const = default;
};

// The k column pairs of a matrix: x != y, both below `rank`. Rank 0 is an internal fault.
std::vector<ColumnPair> column_pairs(const b3::Bytes32& noise_key, const b3::Bytes32& label,
                                     uint16_t rank, uint32_t k);
// The same for k = pairs.size() (below 2^32), written over `pairs`, which may be uninitialised.
void column_pairs(const b3::Bytes32& noise_key, const b3::Bytes32& label, uint16_t rank,
                  std::span<ColumnPair> pairs);

// pairs[j] from w, the little-endian word at words[4j .. 4j + 3]: x = w & mask,
// y = x ^ (1 + ((w * mask) >> 32)) in 64 bits, with the kernels of `level` (every level gives
// the same pairs; column_pairs uses the CPU's own). Fewer than four bytes per pair is an
// internal fault, as is a level the CPU lacks.
void pairs_from_words(std::span<const uint8_t> words, uint32_t mask, std::span<ColumnPair> pairs,
                      SimdLevel level = cpu_simd_level());

// One strip of k = pairs.size() values per factor row, row after row:
// E[j] = F[x_j] - F[y_j]. A pair index at or beyond the rank is an internal fault.
std::vector<int8_t> noise_strips(const FactorRows& factors, std::span<const ColumnPair> pairs);

// The same written over `out`, which must hold exactly rows * k values.
void noise_strips(const FactorRows& factors, std::span<const ColumnPair> pairs,
                  std::span<int8_t> out);

}  // namespace tvx
