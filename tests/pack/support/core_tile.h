#pragma once
// What a tile kernel must produce for one tile, from the shared core the verifier uses: the
// noisy strips, the tile message, the jackpot value and the hit against a target.

#include <cstdint>
#include <vector>

#include "core/blake3.h"
#include "core/tile_message.h"

namespace tvx::pack_test {

// A (a_rows rows of k bytes), B^T (rows of k bytes), their noise keys and rank.
struct TileData {
  std::vector<std::int8_t> a, bt;
  std::uint32_t k = 0, r = 0;
  b3::Bytes32 a_key{}, bt_key{};
};

struct CoreTile {
  std::vector<std::int8_t> noisy_a, noisy_bt;  // tile_rows (tile_cols) rows of k bytes
  TileMessage msg{};
  b3::Bytes32 jackpot{};
};

// The tile whose row i is A row row_offsets[i] + a_base and column j is B^T row
// col_offsets[j] + bt_base.
CoreTile core_tile(const TileData& data, const std::vector<std::uint32_t>& row_offsets,
                             const std::vector<std::uint32_t>& col_offsets, std::uint32_t a_base,
                             std::uint32_t bt_base);

// Whether the jackpot value, read as a little-endian 256-bit number, is at most the target.
bool jackpot_meets(const b3::Bytes32& jackpot, const b3::Bytes32& target);

}  // namespace tvx::pack_test
