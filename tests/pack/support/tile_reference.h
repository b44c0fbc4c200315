#pragma once
// What the shared core says of a tile: its message, its jackpot value and whether it meets a
// target, and the trigger record a kernel must write for it.

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/blake3.h"
#include "core/tile_message.h"
#include "tvx/pack.h"

namespace tvx::pack_test {

// Matrices and noise keys of one mined product: A (m rows) and B^T (n rows), k bytes a row.
struct MinedMatrices {
  std::vector<std::int8_t> a, bt;
  std::uint32_t k = 0, r = 0;
  b3::Bytes32 a_key{}, bt_key{};
};

// The generated matrices of work index `work_index` under the configuration, with the keys
// the job header and those matrices give.
MinedMatrices generated_matrices_of(const tvx_session_config& config, std::uint32_t work_index);

struct CoreTile {
  TileMessage msg{};
  b3::Bytes32 jackpot{};
};

// The tile whose rows are row_origin + row_offsets and whose columns col_origin + col_offsets.
CoreTile core_tile(const MinedMatrices& matrices, const std::vector<std::uint32_t>& row_offsets,
                          const std::vector<std::uint32_t>& col_offsets, std::uint32_t row_origin,
                          std::uint32_t col_origin);

// The jackpot value read as a little-endian number is at most the target (word 7 highest).
bool meets_target(const b3::Bytes32& jackpot, const std::uint32_t (&target)[8]);

// The record of a hit of that tile: header fields from the configuration, the job tag and the
// item's fields, message and jackpot value from `result`.
tvx_trigger expected_trigger(const tvx_session_config& config, std::uint32_t job_tag,
                             std::uint32_t row_origin, std::uint32_t col_origin,
                             std::uint32_t work_index, const CoreTile& result);

// Byte-for-byte equality with a readable difference.
::testing::AssertionResult same_trigger(const tvx_trigger& got, const tvx_trigger& expected);

}  // namespace tvx::pack_test
