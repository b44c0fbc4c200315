#pragma once
// The matrices the pack mines in generated-matrix mode:
// one xorshift64* stream per work index, seeded through the SplitMix64 finaliser; the first
// m*k bytes are A, the next n*k bytes B. Every byte is (v mod 129) - 64, in [-64, 64].

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx {

// The SplitMix64 finaliser F.
constexpr uint64_t splitmix64_finalize(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// s = F(((i + 1) * 0x9E3779B97F4A7C15) ^ F(config_id + 7)) in 64-bit arithmetic (i + 1 is
// not reduced to 32 bits), or 0x0123456789ABCDEF when that is 0: the state before byte 0.
uint64_t generated_matrix_seed(uint32_t config_id, uint32_t work_index);

// The xorshift64 state transition: s ^= s >> 12; s ^= s << 25; s ^= s >> 27.
constexpr uint64_t xorshift64_step(uint64_t s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s;
}

// The byte of a freshly stepped state: (high 32 bits of s * 0x2545F4914F6CDD1D) mod 129 - 64.
constexpr int8_t generated_byte(uint64_t s) {
  const uint32_t v = uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
  return int8_t(int(v % 129) - 64);
}

// The state after `steps` transitions, in O(64 * 64) bit operations: the transition is linear
// over GF(2), so its powers T^(2^j) (built once, by squaring) combine into any jump.
uint64_t xorshift64_jump(uint64_t state, uint64_t steps);

// Bytes [offset, offset + out.size()) of the stream that starts at state `seed`, on the
// calling thread.
void generate_stream(uint64_t seed, uint64_t offset, std::span<int8_t> out);

// The same bytes, filled by the process-wide worker pool in pieces of `piece` bytes (each
// starting from a jumped state). The bytes do not depend on `piece` or the thread count.
inline constexpr std::size_t kGeneratePiece = std::size_t(256) << 10;
void generate_stream_parallel(uint64_t seed, uint64_t offset, std::span<int8_t> out,
                              std::size_t piece = kGeneratePiece);

// A (a.size() = m*k bytes) then B (b.size() = n*k bytes) of work index `work_index`.
void generate_matrices(uint32_t config_id, uint32_t work_index, std::span<int8_t> a,
                       std::span<int8_t> b);

}  // namespace tvx
