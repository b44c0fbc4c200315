#include "core/generated_matrices.h"

#include <algorithm>
#include <array>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/fault.h"

namespace tvx {

namespace {

// A 64 x 64 matrix over GF(2), as the images of the 64 unit vectors.
using BitMatrix = std::array<uint64_t, 64>;

uint64_t multiply(const BitMatrix& m, uint64_t v) {
  uint64_t out = 0;
  for (; v != 0; v &= v - 1) out ^= m[std::size_t(__builtin_ctzll(v))];
  return out;
}

// T^(2^j) for j = 0..63.
struct JumpTable {
  std::array<BitMatrix, 64> powers;
  JumpTable() {
    for (std::size_t b = 0; b < 64; ++b) powers[0][b] = xorshift64_step(uint64_t(1) << b);
    for (std::size_t j = 1; j < 64; ++j) {
      for (std::size_t b = 0; b < 64; ++b) powers[j][b] = multiply(powers[j - 1], powers[j - 1][b]);
    }
  }
};

const JumpTable& jump_table() {
  static const JumpTable table;  // immutable once built
  return table;
}

// Bytes of consecutive states from `state` (the state before the first byte), one lane.
void fill_serial(uint64_t state, int8_t* out, std::size_t n) {
  for (std::size_t t = 0; t < n; ++t) {
    state = xorshift64_step(state);
    out[t] = generated_byte(state);
  }
}

}  // namespace

uint64_t generated_matrix_seed(uint32_t config_id, uint32_t work_index) {
  const uint64_t a = splitmix64_finalize(uint64_t(config_id) + 7);
  const uint64_t s = splitmix64_finalize(((uint64_t(work_index) + 1) * 0x9E3779B97F4A7C15ull) ^ a);
  return s == 0 ? 0x0123456789ABCDEFull : s;
}

uint64_t xorshift64_jump(uint64_t state, uint64_t steps) {
  const JumpTable& table = jump_table();
  for (std::size_t j = 0; steps != 0; ++j, steps >>= 1) {
    if (steps & 1) state = multiply(table.powers[j], state);
  }
  return state;
}

void generate_stream(uint64_t seed, uint64_t offset, std::span<int8_t> out) {
  const uint64_t start = xorshift64_jump(seed, offset);
  // Four interleaved lanes over four quarters hide the latency of the state chain; each lane
  // starts from its own jumped state. Short outputs are not worth the jumps.
  constexpr std::size_t kLanes = 4;
  const std::size_t n = out.size();
  if (n < 16384) {
    fill_serial(start, out.data(), n);
    return;
  }
  const std::size_t q = n / kLanes;
  // Separate locals, not an array: stores through int8_t* may alias anything, and would force
  // an array of states back to memory after every byte.
  uint64_t s0 = start;
  uint64_t s1 = xorshift64_jump(s0, q);
  uint64_t s2 = xorshift64_jump(s1, q);
  uint64_t s3 = xorshift64_jump(s2, q);
  int8_t* o0 = out.data();
  int8_t* o1 = o0 + q;
  int8_t* o2 = o1 + q;
  int8_t* o3 = o2 + q;
  for (std::size_t t = 0; t < q; ++t) {
    s0 = xorshift64_step(s0);
    s1 = xorshift64_step(s1);
    s2 = xorshift64_step(s2);
    s3 = xorshift64_step(s3);
    o0[t] = generated_byte(s0);
    o1[t] = generated_byte(s1);
    o2[t] = generated_byte(s2);
    o3[t] = generated_byte(s3);
  }
  // The last lane stopped exactly before byte kLanes * q.
  fill_serial(s3, o3 + q, n - kLanes * q);
}

void generate_stream_parallel(uint64_t seed, uint64_t offset, std::span<int8_t> out,
                              std::size_t piece) {
  if (piece == 0) fault("generate_stream_parallel: piece of 0 bytes");
  const std::size_t n = out.size();
  const std::size_t pieces = (n + piece - 1) / piece;
  if (pieces <= 1) {
    generate_stream(seed, offset, out);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t p = range.begin(); p != range.end(); ++p) {
                        const std::size_t at = p * piece;
                        generate_stream(seed, offset + at,
                                        out.subspan(at, std::min(piece, n - at)));
                      }
                    });
}

void generate_matrices(uint32_t config_id, uint32_t work_index, std::span<int8_t> a,
                       std::span<int8_t> b) {
  const uint64_t seed = generated_matrix_seed(config_id, work_index);
  generate_stream_parallel(seed, 0, a);
  generate_stream_parallel(seed, a.size(), b);
}

}  // namespace tvx
