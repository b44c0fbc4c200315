#pragma once
// Internal to core: what the CPU kernels of every level provide, and the dispatch that picks
// a level's. The tile kernels turn a chunk of positions into int16 segments and accumulate the
// products of those segments (the tile message and the noisy tile message); the pair and strip
// kernels make column pairs and noise strips.
//
// The noisy values A + EA and B + EB lie in [-256, 254], so they fit int16 and a product
// fits in 17 bits; int16 pairwise multiply-add (pmaddwd, or the fused vpdpwssd) into int32 is
// therefore exact, and all later additions are 32-bit adds that wrap, as the definition's are.
// Addition mod 2^32 is associative, so any order of the positions gives the definition's
// accumulators.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/cpu_kernels/simd_level.h"
#include "core/noise.h"

namespace tvx::cpu_kernels {

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
using AlignedArray = std::unique_ptr<T[], AlignedFree>;

// 64-byte aligned storage of count values and some 64 bytes more, not initialised.
template <class T>
AlignedArray<T> aligned_storage(std::size_t count) {
  const std::size_t bytes = ((count * sizeof(T) + 63) / 64) * 64 + 64;
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) throw std::bad_alloc();
  return AlignedArray<T>(static_cast<T*>(p));
}

// The same, zeroed.
template <class T>
AlignedArray<T> aligned_zeroed(std::size_t count) {
  AlignedArray<T> a = aligned_storage<T>(count);
  std::memset(a.get(), 0, ((count * sizeof(T) + 63) / 64) * 64 + 64);
  return a;
}

// The factors of one group of count <= 16 rows, in both forms the noisy fills read.
struct NoiseGroup {
  const int8_t* transposed;   // entry x at transposed + 16 x holds F_i[x] in byte i
  const int8_t* const* rows;  // rows[i]: the rank factors of row i
  uint32_t rank;
};

struct KernelOps {
  std::size_t ri, rj;          // block shape: ri rows by rj columns
  std::size_t partial_bytes;   // partial-sum storage of one block
  std::size_t position_align;  // segment lengths must be multiples of this
  // dst[t] = x[t] + e[t] for t < n.
  void (*fill)(int16_t* dst, const int8_t* x, const int8_t* e, std::size_t n);
  // The same with the noise made on the fly for rows i < count of group g, row i written at
  // dst + i * stride: e_i[t] = int8(F_i[x_t] - F_i[y_t]) for the pairs (x_t, y_t) of
  // positions t < n. False, with no factor read out of bounds, when an index of those pairs
  // is at or beyond g.rank.
  bool (*noisy_fill)(int16_t* dst, std::size_t stride, const int8_t* const* xs,
                     std::size_t count, const NoiseGroup& g, const ColumnPair* pairs,
                     std::size_t n);
  // One chunk: nseg segments of seg positions each; row q of the (padded) row side starts at
  // xs + q * stride, and likewise for the column side. Each block adds the products of each
  // segment to its partial sums; where a segment ends a rank step (every segment but the
  // last, and the last when last_ends_step) the partials are added to the block's ri * rj
  // accumulators and cleared, and the XOR of those accumulators is XORed into inner[k]. With
  // `snapshots` the accumulators after that step are also stored at
  // snapshots + k * nbi * nbj * ri * rj, in the layout of acc.
  void (*accumulate)(const int16_t* xs, const int16_t* ys, std::size_t stride, std::size_t seg,
                     std::size_t nseg, bool last_ends_step, std::size_t nbi, std::size_t nbj,
                     void* partials, uint32_t* acc, uint32_t* inner, uint32_t* snapshots);
};

// pairs[j] for j < n from the little-endian words at words + 4j (see pairs_from_words).
using PairsFn = void (*)(const uint8_t* words, uint32_t mask, ColumnPair* out, std::size_t n);

// Sixteen columns of a group's noise strips, for count <= 16 rows: row i of column j, written
// at rows_out + i * k + j, is entry x minus entry y of pair j in the transposed factors t.
using StripBlockFn = void (*)(const int8_t* t, const ColumnPair* pairs, int8_t* rows_out,
                              std::size_t k, std::size_t count);

// Sixteen entries x .. x + 15 of a group's transposed factors, written at out: entry x + j holds
// byte i = rows[i][x + j] for i < count and zero for the rows past count.
using FactorBlockFn = void (*)(const int8_t* const* rows, std::size_t count, std::size_t x,
                               int8_t* out);

// Each operation's kernel for `level`: the widest one at or below it. Callers check that the
// CPU supports the level.
const KernelOps& kernel_ops(SimdLevel level);
PairsFn pairs_kernel(SimdLevel level);
StripBlockFn strip_block_kernel(SimdLevel level);
FactorBlockFn factor_block_kernel(SimdLevel level);

}  // namespace tvx::cpu_kernels
