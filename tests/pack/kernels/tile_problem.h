#pragma once
// A batch of tile items over small matrices, what the shared algorithms the verifier uses say
// each tile gives, and the same batch run through each tile kernel on the CPU device.

#include <cstdint>
#include <string>
#include <vector>

#include "core/blake3.h"
#include "core/noise.h"
#include "core/tile_message.h"
#include "pack/kernels/tile_records.h"

namespace tvx::pack_test {

enum class Data {
  kRandom,      // entries in [-64, 64]
  kExtremes,    // entries -64 or 64
  kSaturating,  // entries -128 or 127: the noisy bytes saturate
};

struct TileProblem {
  std::uint32_t m = 0, n = 0, k = 0, r = 0, tile_rows = 0, tile_cols = 0;
  std::vector<std::int8_t> a, bt;  // m x k and n x k
  std::vector<b3::Bytes32> a_keys, bt_keys;  // by key slot
  std::vector<ColumnPair> a_pairs, bt_pairs;  // k each
  std::vector<std::uint32_t> row_offsets, col_offsets;
  std::vector<tvx_tile_item> items;
  std::uint32_t target[8] = {};
  std::uint32_t job_tag = 0x51, config_id = 0x77;
};

// Matrices of `data`, `slots` key slots, `items` items at random bases and offsets, the pairs of
// slot 0's keys, and a target about half the tiles meet. Fixed by `seed`.
TileProblem make_problem(std::uint32_t tile_rows, std::uint32_t tile_cols, std::uint32_t k,
                         std::uint32_t r, Data data, std::uint32_t slots, std::uint32_t items,
                         std::uint32_t seed);

// What one tile gives by the shared algorithms.
struct TileResult {
  std::vector<std::int8_t> noisy_a, noisy_bt;  // tile_rows x k and tile_cols x k
  TileMessage msg{};
  b3::Bytes32 jackpot{};
  bool hit = false;

  bool operator==(const TileResult&) const = default;
};

// The reference for item `i`: noisy bytes clamp(x + F[x_t] - F[y_t]) from the core noise, msg
// by the core tile message over them, the jackpot value under the item's A key, the target
// test on the 256-bit numbers. Where no byte saturates it also checks that msg is the one the
// verifier's noisy tile message gives from the plain strips and their noise.
TileResult reference_tile(const TileProblem& p, std::size_t i);

// The record a kernel must write for a hit of item i.
tvx_trigger reference_trigger(const TileProblem& p, std::size_t i, const TileResult& result);

enum class Path { kTile, kFused, kTcFused, kTcFusedSlab };
std::string path_name(Path path);

// What a kernel run gave: per item (k_tile gives no noisy bytes), the trigger counter and the
// whole trigger area.
struct KernelRun {
  int status = 0;
  std::vector<TileResult> tiles;
  std::uint32_t counter = 0;
  std::vector<tvx_trigger> area;
};

struct RunOptions {
  std::uint32_t capacity = 0;  // 0: one record per item
  std::uint32_t max_grid = 0;
  bool outputs = true;  // the optional per-item outputs
  bool mapped_area = false;  // the trigger area in mapped host memory
};

// Uploads the problem, runs the path (k_tile once per item against one counter, from the
// reference's noisy strips; the slab path from slab rows made with slot 0's keys), waits and
// reads everything back. The area is filled with 0xEE bytes before the run.
KernelRun run_path(const TileProblem& p, Path path, const RunOptions& options = {});

}  // namespace tvx::pack_test
