#pragma once
// A GEMM-shaped problem for k_tcg on the CPU device: base matrices, noise keys, the noisy slabs
// the shared noise algorithms give (uploaded), one launch's results read back, and the shared
// core's message of any 2 x 64 tile of the GEMM shape.

#include <cstdint>
#include <vector>

#include "core/blake3.h"
#include "core/noise.h"
#include "core/tile_message.h"
#include "pack/kernels/tc_gemm.h"
#include "pack/runtime/device_buffer.h"

namespace tvx::pack_test {

struct GemmShape {
  std::uint32_t m, n, k, r;
};

// What one launch left behind, after the device finished it.
struct GemmRun {
  int result = 0;
  std::uint32_t counter = 0;
  std::vector<tvx_trigger> records;  // the first min(counter, capacity) of the area
  std::vector<tvx_trigger> area;     // capacity + 8 records, prefilled with 0xEE bytes
  std::vector<std::uint8_t> jackpots;
};

class GemmProblem {
 public:
  // A and its key from `a_seed`, B^T and its key from `bt_seed`.
  explicit GemmProblem(GemmShape shape, std::uint32_t a_seed = 1, std::uint32_t bt_seed = 1);

  const GemmShape& shape() const { return shape_; }
  std::uint64_t blocks() const { return std::uint64_t(shape_.m / 128) * (shape_.n / 256); }
  const b3::Bytes32& jackpot_key() const { return a_key_; }
  const std::int8_t* slab_a() const { return slab_a_.as<std::int8_t>(); }
  const std::int8_t* slab_bt() const { return slab_bt_.as<std::int8_t>(); }

  // Launches blocks first .. first + count - 1 on the default stream with a trigger capacity
  // of `capacity` records (8 more behind them must stay untouched) and, if asked, the per-tile
  // jackpot output, and waits for them.
  GemmRun run(std::uint64_t first, std::uint64_t count, const b3::Bytes32& target,
              std::uint32_t capacity, bool jackpots = true) const;
  // The same from slabs elsewhere (that must hold the same bytes).
  GemmRun run_from(const std::int8_t* slab_a, const std::int8_t* slab_bt, std::uint64_t first,
                   std::uint64_t count, const b3::Bytes32& target, std::uint32_t capacity,
                   bool jackpots = true) const;

  // The shared core's message of the tile with rows {row, row + 8} and columns
  // {col + 8i, col + 8i + 1 : i < 32}.
  TileMessage reference_msg(std::uint32_t row, std::uint32_t col) const;

 private:
  GemmShape shape_;
  b3::Bytes32 a_key_, bt_key_;
  std::vector<std::int8_t> a_, bt_;
  FactorRows a_factors_, bt_factors_;
  std::vector<ColumnPair> a_pairs_, bt_pairs_;
  pack::DeviceBuffer slab_a_, slab_bt_;
};

// Every byte 0xFF: each tile hits.
b3::Bytes32 all_ones();

}  // namespace tvx::pack_test
