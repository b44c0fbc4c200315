#include "core/noise.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/blake3_batch.h"
#include "core/cpu_kernels/kernel_ops.h"
#include "core/fault.h"
#include "core/little_endian.h"
#include "core/noise_blocks.h"
#include "core/parallel_ranges.h"

namespace tvx {

namespace {

// Work per pool task, in compressions: enough (some 25 microseconds) to outweigh waking a
// worker, so small jobs stay on the calling thread.
constexpr std::size_t kFactorBlocksPerTask = 1024;
constexpr std::size_t kPairGroupsPerTask = 1024;
// Blocks hashed per call: a call's messages and digests stay in the L1 cache.
constexpr std::size_t kPairBatch = 128;
constexpr std::size_t kFactorBatch = 128;
constexpr std::size_t kStripColumnsPerTask = 2048;

b3::Bytes32 hash_pair(const b3::Bytes32& first, const b3::Bytes32& second) {
  std::array<uint8_t, 64> input;
  std::copy(first.begin(), first.end(), input.begin());
  std::copy(second.begin(), second.end(), input.begin() + 32);
  return b3::hash(input);
}

// keyed_hash(binding key, commitment || LE32(dimension) || Z(28))
b3::Bytes32 bound_seed(const b3::Bytes32& binding_key, const b3::Bytes32& commitment,
                       uint32_t dimension) {
  std::array<uint8_t, 64> input{};
  std::copy(commitment.begin(), commitment.end(), input.begin());
  store_le<uint32_t>(input.data() + 32, dimension);
  return b3::keyed_hash(binding_key, input);
}

// A message counter in one store: store_le's byte loop, run over a batch of messages, is
// vectorised into scattered single-byte writes.
void store_counter(uint8_t* at, uint32_t counter) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &counter, sizeof counter);
  } else {
    store_le<uint32_t>(at, counter);
  }
}

// Factor-stream block t: LE32(t + 1) || Z(28) || label, the counter modulo 2^32.
b3::Block factor_message(uint64_t t, const b3::Bytes32& label) {
  b3::Block m{};
  store_le<uint32_t>(m.data(), uint32_t(t + 1));
  std::copy(label.begin(), label.end(), m.begin() + 32);
  return m;
}

// Pair group g: Z(4) || LE32(g + 1) || Z(24) || label.
b3::Block pair_message(uint32_t g, const b3::Bytes32& label) {
  b3::Block m{};
  store_le<uint32_t>(m.data() + 4, g + 1);
  std::copy(label.begin(), label.end(), m.begin() + 32);
  return m;
}

}  // namespace

NoiseKeys noise_keys(const b3::Bytes32& job_key, const b3::Bytes32& hash_a,
                     const b3::Bytes32& hash_b, uint32_t m, uint32_t n, bool v3,
                     const MoeNoiseData* moe) {
  b3::Bytes32 a_seed = v3 ? bound_seed(kABindingKey, hash_a, m) : hash_a;
  const b3::Bytes32 bt_seed = v3 ? bound_seed(kBtBindingKey, hash_b, n) : hash_b;
  if (moe) {
    std::vector<uint8_t> offsets(4 * moe->routing_end_offsets.size());
    for (std::size_t i = 0; i < moe->routing_end_offsets.size(); ++i) {
      store_le<uint32_t>(offsets.data() + 4 * i, moe->routing_end_offsets[i]);
    }
    const b3::Bytes32 routing = hash_pair(moe->hash_routing, b3::keyed_hash(job_key, offsets));
    a_seed = hash_pair(a_seed, routing);
  }
  NoiseKeys keys;
  keys.bt = hash_pair(job_key, bt_seed);
  keys.a = hash_pair(keys.bt, a_seed);
  return keys;
}

std::span<const int8_t> FactorRows::row(std::size_t i) const {
  checked_index(i, count());
  return std::span(values).subspan(i * rank, rank);
}

namespace {

// Stream bytes to factor values in [-32, 31].
void factor_values(const uint8_t* bytes, int8_t* out, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) out[j] = int8_t((bytes[j] & 63) - 32);
}

// The factor rows of one task, written at out + i * rank for row i. The rows' blocks are laid
// one after another into a batch of messages; a row's part in a batch is then one contiguous
// run of the batch's digests.
void factor_rows_of(const b3::Bytes32& noise_key, const b3::Bytes32& label, uint16_t rank,
                    std::span<const uint64_t> rows, int8_t* out) {
  // Bytes [from, from + size) of the batch's digests, the factors at dst.
  struct Piece {
    int8_t* dst;
    std::size_t from, size;
  };
  std::array<b3::Block, kFactorBatch> messages;
  // A row takes at most rank / 32 + 2 blocks: only the messages a batch can use are laid out.
  const std::size_t used = std::min<std::size_t>(kFactorBatch, rows.size() * (rank / 32 + 2));
  std::fill_n(messages.begin(), used, factor_message(0, label));
  std::array<b3::Bytes32, kFactorBatch> digests;
  std::array<Piece, kFactorBatch> pieces;  // each holds at least one block
  std::size_t blocks = 0, piece_count = 0;
  const auto flush = [&] {
    b3::keyed_block_hashes(noise_key, std::span(messages).first(blocks),
                           std::span(digests).first(blocks));
    const uint8_t* bytes = digests.front().data();
    for (const Piece& p : std::span(pieces).first(piece_count)) {
      factor_values(bytes + p.from, p.dst, p.size);
    }
    blocks = piece_count = 0;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i is the stream bytes [row * rank, row * rank + rank).
    const uint64_t first_byte = checked_mul(rows[i], rank);
    checked_add(first_byte, rank - 1);  // the row's last byte
    uint64_t t = first_byte / 32;
    std::size_t skip = first_byte % 32;  // bytes of block t before the row
    std::size_t left = rank;
    int8_t* dst = out + i * rank;
    while (left != 0) {
      const std::size_t n = std::min(kFactorBatch - blocks, (skip + left + 31) / 32);
      for (std::size_t b = 0; b < n; ++b) {
        store_counter(messages[blocks + b].data(), uint32_t(t + b + 1));
      }
      const std::size_t size = std::min(left, 32 * n - skip);
      pieces[piece_count++] = {dst, 32 * blocks + skip, size};
      blocks += n;
      t += n;
      skip = 0;
      left -= size;
      dst += size;
      if (blocks == kFactorBatch) flush();
    }
  }
  if (blocks != 0) flush();
}

}  // namespace

FactorRows factor_rows(const b3::Bytes32& noise_key, const b3::Bytes32& label, uint16_t rank,
                       std::span<const uint64_t> rows) {
  FactorRows out{.rank = rank, .values = std::vector<int8_t>(checked_mul(rows.size(), rank))};
  if (rank == 0) return out;
  const std::size_t rows_per_task =
      std::max<std::size_t>(1, kFactorBlocksPerTask / (rank / 32 + 2));
  parallel_ranges(rows.size(), rows_per_task, [&](const tbb::blocked_range<std::size_t>& r) {
    factor_rows_of(noise_key, label, rank, rows.subspan(r.begin(), r.size()),
                   out.values.data() + r.begin() * rank);
  });
  return out;
}

void pairs_from_words(std::span<const uint8_t> words, uint32_t mask, std::span<ColumnPair> pairs,
                      SimdLevel level) {
  if (words.size() / 4 < pairs.size()) fault("pair words: four bytes per pair");
  if (!cpu_supports(level)) fault("pair kernel not available on this CPU");
  cpu_kernels::pairs_kernel(level)(words.data(), mask, pairs.data(), pairs.size());
}

namespace {

// The messages of a batch of pair groups and their digests; only the counters change.
class PairBatch {
 public:
  explicit PairBatch(const b3::Bytes32& label) { messages_.fill(pair_message(0, label)); }

  // The digests of groups g0 .. g0 + n - 1 (n <= kPairBatch): the words of their pairs.
  const uint8_t* hash(const b3::Bytes32& noise_key, std::size_t g0, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      store_counter(messages_[i].data() + 4, uint32_t(g0 + i + 1));
    }
    b3::keyed_block_hashes(noise_key, std::span(messages_).first(n),
                           std::span(digests_).first(n));
    return digests_.front().data();
  }

 private:
  std::array<b3::Block, kPairBatch> messages_;
  std::array<b3::Bytes32, kPairBatch> digests_;
};

}  // namespace

void column_pairs(const b3::Bytes32& noise_key, const b3::Bytes32& label, uint16_t rank,
                  std::span<ColumnPair> pairs) {
  const uint32_t mask = uint32_t(checked_sub(rank, 1));
  const std::size_t k = pairs.size();
  if (k > UINT32_MAX) fault("column pairs: more than 2^32 - 1 columns");
  const std::size_t groups = k / 8 + (k % 8 != 0);
  static const cpu_kernels::PairsFn make = cpu_kernels::pairs_kernel(cpu_simd_level());
  parallel_ranges(groups, kPairGroupsPerTask, [&](const tbb::blocked_range<std::size_t>& r) {
    PairBatch batch(label);
    for (std::size_t g0 = r.begin(); g0 < r.end(); g0 += kPairBatch) {
      const std::size_t n = std::min(kPairBatch, r.end() - g0);
      make(batch.hash(noise_key, g0, n), mask, pairs.data() + 8 * g0,
           std::min<std::size_t>(8 * n, k - 8 * g0));
    }
  });
}

std::vector<ColumnPair> column_pairs(const b3::Bytes32& noise_key, const b3::Bytes32& label,
                                     uint16_t rank, uint32_t k) {
  std::vector<ColumnPair> pairs(k);
  column_pairs(noise_key, label, rank, pairs);
  return pairs;
}

using noise_blocks::kGroupRows;

std::vector<int8_t> noise_strips(const FactorRows& factors, std::span<const ColumnPair> pairs) {
  std::vector<int8_t> strips(checked_mul(factors.count(), pairs.size()));
  noise_strips(factors, pairs, strips);
  return strips;
}

void noise_strips(const FactorRows& factors, std::span<const ColumnPair> pairs,
                  std::span<int8_t> strips) {
  noise_blocks::check_pairs(pairs, factors.rank);
  const std::size_t rows = factors.count();
  const std::size_t k = pairs.size();
  if (strips.size() != checked_mul(rows, k)) fault("noise strips of the wrong size");
  static const cpu_kernels::StripBlockFn block =
      cpu_kernels::strip_block_kernel(cpu_simd_level());
  for (std::size_t first = 0; first < rows; first += kGroupRows) {
    const std::size_t count = std::min(kGroupRows, rows - first);
    const std::vector<int8_t> t = noise_blocks::transposed_factors(factors, first, count);
    int8_t* out = strips.data() + first * k;
    parallel_ranges(k / 16, kStripColumnsPerTask / 16,
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b != r.end(); ++b) {
                        block(t.data(), pairs.data() + 16 * b, out + 16 * b, k, count);
                      }
                    });
    for (std::size_t j = k / 16 * 16; j < k; ++j) {
      for (std::size_t i = 0; i < count; ++i) {
        out[i * k + j] = int8_t(t[pairs[j].x * 16 + i] - t[pairs[j].y * 16 + i]);
      }
    }
  }
}

}  // namespace tvx
