// The physical floor of each benchmark proof's verification on this CPU, one core: every piece
// of work a verification cannot avoid, each timed alone with peak kernels of bench/floor (not
// the verifier's code), and the verifier's own time on one thread beside it.
//
//   chunks       16 compressions per opened chunk, at the BLAKE3 library's widest batch;
//   parents      the parents on the opened chunks' paths, batched level by level;
//   blocks       the one-block messages (column-pair and factor blocks), batched per noise
//                key, plus the chain that cannot be batched: the job key's two blocks, the
//                two noise keys, the jackpot value;
//   noise        each noisy row value, strip byte + F[x] - F[y], by the faster of in-register
//                lookups and an interleaved 16-row factor table followed by the add;
//   tile         h x w x L multiply-accumulates at the widest exact unit, folded every r;
//   decode       one streaming read of the proof's bytes.
//
// Each figure is the fastest of several timed rounds, data in the caches. Before timing, the
// peak noise and tile kernels are checked against plain loops. Run it pinned to one core.
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/plain_proof.h"
#include "floor/peak_hashing.h"
#include "floor/peak_noise.h"
#include "floor/peak_tile.h"
#include "floor/stream_pass.h"
#include "proofs/bench_proofs.h"

namespace {

using namespace tvx;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kKeyedHash = 16, kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kChainCompressions = 2 + 1 + 1 + 1;
constexpr uint32_t kKey[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Seconds per call of fn: the fastest of seven rounds of at least 10 ms each.
double seconds_per_call(const std::function<void()>& fn) {
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    int calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
      fn();
      ++calls;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.01);
    best = std::min(best, elapsed / calls);
  }
  return best;
}

// 64-byte aligned bytes.
struct Buffer {
  std::vector<uint8_t> storage;
  uint8_t* data = nullptr;
  explicit Buffer(std::size_t bytes) : storage(bytes + 64) {
    data = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
  }
};

// Parent compressions per level of a tree of `leaves` chunks, on the paths of `opened`.
std::vector<std::size_t> parent_levels(const std::vector<uint64_t>& opened, uint64_t leaves) {
  std::vector<std::size_t> levels;
  std::set<uint64_t> known(opened.begin(), opened.end());
  for (uint64_t h = leaves; h > 1; h = (h + 1) / 2) {
    std::set<uint64_t> next;
    std::size_t parents = 0;
    for (const uint64_t t : known) {
      const uint64_t u = t / 2;
      if (next.insert(u).second && 2 * u + 1 < h) ++parents;
    }
    levels.push_back(parents);
    known = std::move(next);
  }
  return levels;
}

void add_levels(std::vector<std::size_t>& into, const std::vector<std::size_t>& levels) {
  if (into.size() < levels.size()) into.resize(levels.size());
  for (std::size_t g = 0; g < levels.size(); ++g) into[g] += levels[g];
}

// Column pairs as the noise derives them: x and y below the rank, x != y.
std::vector<uint32_t> sample_pairs(std::size_t n, uint32_t rank) {
  std::vector<uint32_t> pairs(2 * n);
  uint32_t s = 12345;
  for (std::size_t t = 0; t < n; ++t) {
    s = s * 1664525u + 1013904223u;
    const uint32_t x = (s >> 8) & (rank - 1);
    pairs[2 * t] = x;
    pairs[2 * t + 1] = x ^ (1 + (s >> 20) % (rank - 1));
  }
  return pairs;
}

// One side of the tile: its strips (row after row), factors, pairs and outputs.
struct Side {
  std::size_t rows = 0, L = 0;
  uint32_t rank = 0;
  std::vector<int8_t> strips, factors, noise_rows, out;
  std::vector<uint32_t> pairs;
  std::vector<std::vector<int8_t>> tables;  // one interleaved table per 16 rows
  std::vector<int8_t> table_out;

  Side(const std::vector<const int8_t*>& rows_at, std::size_t L, uint32_t rank)
      : rows(rows_at.size()), L(L), rank(rank), strips(rows * L), factors(rows * rank),
        noise_rows(rows * L), out(rows * L), pairs(sample_pairs(L, rank)), table_out(16 * L) {
    for (std::size_t i = 0; i < rows; ++i) std::memcpy(&strips[i * L], rows_at[i], L);
    for (std::size_t v = 0; v < factors.size(); ++v) factors[v] = int8_t(int(v * 37 % 64) - 32);
    for (std::size_t g = 0; g < rows; g += 16) {
      std::vector<int8_t> t(16 * std::size_t(rank), 0);
      for (std::size_t i = g; i < std::min(rows, g + 16); ++i) {
        for (uint32_t x = 0; x < rank; ++x) t[16 * x + (i - g)] = factors[i * rank + x];
      }
      tables.push_back(std::move(t));
    }
  }

  void by_lookup() {
    peak::lookup_noisy_rows(factors.data(), rank, pairs.data(), strips.data(), rows, L, out.data());
  }
  void by_table() {
    for (const auto& t : tables) peak::table_noise(t.data(), pairs.data(), L, table_out.data());
    peak::noisy_add(strips.data(), noise_rows.data(), rows * L, out.data());
  }
  // Whether each way gives the definition's values: the lookups' noisy rows, the table's noise
  // of the first sixteen rows.
  bool kernels_right() {
    const auto noise = [&](std::size_t i, std::size_t t) {
      return int8_t(factors[i * rank + pairs[2 * t]] - factors[i * rank + pairs[2 * t + 1]]);
    };
    bool right = true;
    peak::table_noise(tables.front().data(), pairs.data(), L, table_out.data());
    for (std::size_t t = 0; t < L; ++t) {
      for (std::size_t i = 0; i < std::min<std::size_t>(rows, 16); ++i) {
        right = right && table_out[16 * t + i] == noise(i, t);
      }
    }
    if (peak::lookup_noise_handles(rank)) {
      by_lookup();
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t t = 0; t < L; ++t) {
          right = right && out[i * L + t] == int8_t(strips[i * L + t] + noise(i, t));
        }
      }
    }
    return right;
  }

  // The row values the tile multiplies.
  void noisy_values() {
    if (peak::lookup_noise_handles(rank)) return by_lookup();
    by_table();
  }
  double seconds() {
    double best = seconds_per_call([&] { by_table(); });
    if (peak::lookup_noise_handles(rank)) best = std::min(best, seconds_per_call([&] { by_lookup(); }));
    return best;
  }
};

// One side's operands of the peak tile kernel from its int8 values (n rows of L), in the unit's
// form and layout for a tile of rows x cols.
Buffer operands(peak::MacUnit unit, const std::vector<int8_t>& values, std::size_t n,
                bool row_side, std::size_t rows, std::size_t cols, std::size_t L, std::size_t r) {
  const std::size_t bytes = peak::operand_bytes(unit);
  Buffer b(values.size() * bytes);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = 0; t < L; ++t) {
      uint8_t* at = b.data + peak::operand_offset(unit, rows, cols, L, r, n, i, t * bytes);
      const int8_t v = values[i * L + t];
      if (bytes == 2) {
        const int16_t wide = v;
        std::memcpy(at, &wide, 2);
      } else {
        *at = row_side ? uint8_t(v + 128) : uint8_t(v);
      }
    }
  }
  return b;
}

std::array<uint32_t, 16> plain_tile(const std::vector<int8_t>& x, std::size_t rows,
                                    const std::vector<int8_t>& y, std::size_t cols, std::size_t L,
                                    std::size_t r) {
  std::vector<uint32_t> acc(rows * cols, 0);
  std::array<uint32_t, 16> msg{};
  for (std::size_t c = 0; c * r < L; ++c) {
    uint32_t fold = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = c * r; t < (c + 1) * r; ++t) {
          acc[i * cols + j] += uint32_t(int32_t(x[i * L + t]) * int32_t(y[j * L + t]));
        }
        fold ^= acc[i * cols + j];
      }
    }
    msg[c % 16] = std::rotl(msg[c % 16], 13) ^ fold;
  }
  return msg;
}

struct Breakdown {
  double chunks, parents, blocks, noise, tile, decode;
  double total() const { return chunks + parents + blocks + noise + tile + decode; }
};

struct Rates {
  double ns_per_chunk = 0, ns_per_block = 0, macs_per_ns = 0;
};

Breakdown measure_floor(const bench::BenchProof& bp, Rates& rates, bool& noise_ok,
                        bool& tile_ok) {
  const PlainProof& proof = bp.built;
  const bench::Shape& s = *bp.shape;
  const std::size_t L = s.k - s.k % s.noise_rank, r = s.noise_rank;
  Breakdown b{};

  std::vector<const uint8_t*> chunks;
  for (const MatrixMerkleProof* mp : {&proof.a_proof, &proof.bt_proof}) {
    for (const auto& leaf : mp->merkle_proof.leaves) chunks.push_back(leaf.data());
  }
  std::vector<uint8_t> out(32 * std::max<std::size_t>(chunks.size(), 1 << 16));
  b.chunks = seconds_per_call([&] { peak::hash_chunks(chunks.data(), chunks.size(), kKey, out.data()); });
  rates.ns_per_chunk = b.chunks * 1e9 / double(chunks.size());

  std::vector<std::size_t> levels;
  for (const MatrixMerkleProof* mp : {&proof.a_proof, &proof.bt_proof}) {
    add_levels(levels, parent_levels(mp->merkle_proof.leaf_indices, mp->merkle_proof.num_leaves));
  }
  const std::size_t widest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  std::vector<uint8_t> parent_bytes(64 * std::max<std::size_t>(widest, 1), 0x5a);
  std::vector<const uint8_t*> parent_blocks(std::max<std::size_t>(widest, 1));
  for (std::size_t i = 0; i < parent_blocks.size(); ++i) parent_blocks[i] = &parent_bytes[64 * i];
  b.parents = seconds_per_call([&] {
    for (const std::size_t n : levels) peak::hash_blocks(parent_blocks.data(), n, kKey, kKeyedHash | kParent, out.data());
  });

  // One batch per noise key: its column-pair blocks and its side's factor blocks.
  const std::size_t pair_blocks = (s.k + 7) / 8;
  const std::size_t per_key[2] = {pair_blocks + s.rows.size() * r / 32,
                                  pair_blocks + s.cols.size() * r / 32};
  std::vector<uint8_t> messages(64 * (per_key[0] + per_key[1]), 0x33);
  std::vector<const uint8_t*> message_at(per_key[0] + per_key[1]);
  for (std::size_t i = 0; i < message_at.size(); ++i) message_at[i] = &messages[64 * i];
  const uint8_t one_block = kKeyedHash | kChunkStart | kChunkEnd | kRoot;
  const double batched = seconds_per_call([&] {
    peak::hash_blocks(message_at.data(), per_key[0], kKey, one_block, out.data());
    peak::hash_blocks(message_at.data() + per_key[0], per_key[1], kKey, one_block, out.data());
  });
  rates.ns_per_block = batched * 1e9 / double(message_at.size());
  uint32_t cv[8];
  std::memcpy(cv, kKey, sizeof cv);
  const double chain = seconds_per_call([&] { peak::compression_chain(cv, messages.data(), kChainCompressions); });
  b.blocks = batched + chain;

  std::vector<const int8_t*> a_rows, bt_rows;
  const auto* a = reinterpret_cast<const int8_t*>(bp.matrices.a.data());
  const auto* bt = reinterpret_cast<const int8_t*>(bp.matrices.bt.data());
  for (const uint32_t i : s.rows) a_rows.push_back(a + std::size_t(s.tile.t_rows + i) * s.k);
  for (const uint32_t j : s.cols) bt_rows.push_back(bt + std::size_t(s.tile.t_cols + j) * s.k);
  Side side_a(a_rows, L, r), side_bt(bt_rows, L, r);
  noise_ok = side_a.kernels_right() && side_bt.kernels_right();
  b.noise = side_a.seconds() + side_bt.seconds();

  // The tile's noisy values: both sides' outputs, oriented so that the unit's blocks fit.
  const peak::MacUnit unit = peak::widest_mac_unit();
  side_a.noisy_values();
  side_bt.noisy_values();
  const bool flip = side_bt.rows % peak::block_cols(unit) != 0 || side_a.rows % 2 != 0;
  const Side& x = flip ? side_bt : side_a;
  const Side& y = flip ? side_a : side_bt;
  const Buffer xo = operands(unit, x.out, x.rows, true, x.rows, y.rows, L, r);
  const Buffer yo = operands(unit, y.out, y.rows, false, x.rows, y.rows, L, r);
  tile_ok = peak::tile_product(unit, xo.data, x.rows, yo.data, y.rows, L, r) ==
            plain_tile(x.out, x.rows, y.out, y.rows, L, r);
  b.tile = seconds_per_call([&] {
    const auto msg = peak::tile_product(unit, xo.data, x.rows, yo.data, y.rows, L, r);
    asm volatile("" : : "r"(msg.data()) : "memory");
  });
  rates.macs_per_ns = double(x.rows * y.rows * L) / (b.tile * 1e9);

  b.decode = seconds_per_call([&] {
    const uint64_t v = peak::stream_pass(bp.bytes.data(), bp.bytes.size());
    asm volatile("" : : "r"(v));
  });
  return b;
}

double verifier_seconds(const host::LoadedVerifier& verifier, const bench::BenchProof& bp,
                        bool& accepted) {
  host::Verdict verdict;
  const double t = seconds_per_call(
      [&] { verdict = verifier.verify(bp.header, bp.bytes, 1, bench::kEasyBits); });
  accepted = verdict.accepted();
  return t;
}

}  // namespace

// With an argument, the verifier library at that path takes the place of this build's (an
// earlier build, say, to set both against the same floor).
int main(int argc, char** argv) {
  // The verifier shares this process's worker pool: one thread, as the floor is one core.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  std::optional<host::LoadedVerifier> other;
  if (argc > 1) other.emplace(host::LoadedVerifier::must_open(argv[1]));
  const host::LoadedVerifier& verifier = other ? *other : bench::verifier();
  std::printf("BLAKE3 batch: %zu lanes; tile unit: %s\n", peak::blake3_lanes(),
              peak::mac_unit_name(peak::widest_mac_unit()));
  std::printf("%-8s %9s | %7s %7s %7s %7s %7s %7s | %9s %6s | %7s %7s %7s\n", "proof", "floor_us",
              "chunks", "parents", "blocks", "noise", "tile", "decode", "verify_us", "ratio",
              "ns/chnk", "ns/blk", "mac/ns");
  bool ok = true;
  for (std::size_t i = 0; i < bench::shapes().size(); ++i) {
    const bench::BenchProof& bp = bench::bench_proof(i);
    Rates rates;
    bool noise_ok = false, tile_ok = false, accepted = false;
    const Breakdown b = measure_floor(bp, rates, noise_ok, tile_ok);
    const double v = verifier_seconds(verifier, bp, accepted);
    ok = ok && noise_ok && tile_ok && accepted;
    std::printf("%-8s %9.2f | %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f | %9.2f %5.2fx | %7.1f %7.2f %7.1f%s%s%s\n",
                bp.shape->name, b.total() * 1e6, b.chunks * 1e6, b.parents * 1e6, b.blocks * 1e6,
                b.noise * 1e6, b.tile * 1e6, b.decode * 1e6, v * 1e6, v / b.total(),
                rates.ns_per_chunk, rates.ns_per_block, rates.macs_per_ns,
                noise_ok ? "" : "  NOISE KERNEL WRONG", tile_ok ? "" : "  TILE KERNEL WRONG",
                accepted ? "" : "  NOT ACCEPTED");
  }
  return ok ? 0 : 1;
}
