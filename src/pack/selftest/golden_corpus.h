#pragma once
// The golden corpus ("TVXM"): single-tile mining vectors with the noisy strips, tile message
// and jackpot value a correct pack produces. All integers little-endian:
//   "TVXM", u32 version 1, u32 vector count (at most 64), then the vectors back to back;
//   a vector: u32 m, n, k, r; the A and B^T noise keys (32 bytes each); A (m * k); B as its
//   n columns (n * k); the expected noisy A strip (m * k) and noisy B strip (n * k); the
//   expected msg (16 u32); the expected jackpot value (32 bytes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvx::pack {

// The pack's own corpus: three vectors, 123420 bytes.
inline constexpr std::size_t embedded_golden_corpus_size = 123420;
std::span<const std::uint8_t> embedded_golden_corpus();

// One vector, its fields pointing into the corpus bytes.
struct GoldenVector {
  std::uint32_t m, n, k, r;
  const std::uint8_t* a_noise_key;   // 32 bytes
  const std::uint8_t* bt_noise_key;  // 32 bytes
  const std::int8_t* a;              // m * k
  const std::int8_t* b;              // n * k
  const std::int8_t* noisy_a;        // m * k
  const std::int8_t* noisy_b;        // n * k
  const std::uint8_t* msg;           // 64: 16 little-endian words
  const std::uint8_t* jackpot;       // 32
};

inline constexpr std::uint32_t max_golden_vectors = 64;

// The vectors of `data`; none when the data is absent or malformed: shorter than the 12-byte
// head, another magic or version, more than 64 vectors, a vector running past the end, bytes
// after the last vector.
std::optional<std::vector<GoldenVector>> parse_golden_corpus(const std::uint8_t* data,
                                                             std::size_t size);

}  // namespace tvx::pack
