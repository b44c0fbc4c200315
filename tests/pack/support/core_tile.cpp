/*
 * Computes the expected result of one tile from the core noise, message and jackpot functions.
 * core_tile runs side once for A and once for B^T, then joins the two halves into the message and
 * hashes that with A's key. jackpot_meets is a separate comparison against a target.
 */
#include "support/core_tile.h"

#include <algorithm>

#include "core/jackpot.h"
#include "core/noise.h"
#include "core/noisy_tile_message.h"

namespace tvx::pack_test {
namespace {

struct Side {
  std::vector<StripView> strips;
  FactorRows factors;
  std::vector<ColumnPair> pairs;
  std::vector<std::int8_t> noisy;
};

Side side(const std::vector<std::int8_t>& matrix, std::uint32_t k, std::uint32_t r,
          const b3::Bytes32& key, const b3::Bytes32& label,
          const std::vector<std::uint32_t>& offsets, std::uint32_t base) {
  Side s;
  std::vector<std::uint64_t> rows;
  for (std::uint32_t offset : offsets) {
    // Widened before adding, so neither the sum nor the byte position below wraps at 32 bits.
    rows.push_back(std::uint64_t(offset) + base);
    s.strips.emplace_back(matrix.data() + rows.back() * k, k);
  }
  s.factors = factor_rows(key, label, std::uint16_t(r), rows);
  s.pairs = column_pairs(key, label, std::uint16_t(r), k);
  const std::vector<std::int8_t> noise = noise_strips(s.factors, s.pairs);
  // The sum is formed as int and then saturated: 120 + 20 is stored as 127, not wrapped.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t t = 0; t < k; ++t)
      s.noisy.push_back(std::int8_t(std::clamp(s.strips[i][t] + noise[i * k + t], -128, 127)));
  return s;
}

}  // namespace

CoreTile core_tile(const TileData& data, const std::vector<std::uint32_t>& row_offsets,
                             const std::vector<std::uint32_t>& col_offsets, std::uint32_t a_base,
                             std::uint32_t bt_base) {
  const Side a = side(data.a, data.k, data.r, data.a_key, kANoiseLabel, row_offsets, a_base);
  const Side bt = side(data.bt, data.k, data.r, data.bt_key, kBtNoiseLabel, col_offsets, bt_base);
  CoreTile ref;
  ref.noisy_a = a.noisy;
  ref.noisy_bt = bt.noisy;
  // Only whole rank steps count: k = 80 with r = 32 gives 64, and r above k gives 0.
  ref.msg = noisy_tile_message(a.strips, bt.strips, {a.factors, a.pairs}, {bt.factors, bt.pairs},
                               data.k - data.k % data.r, data.r);
  ref.jackpot = jackpot_value(ref.msg, data.a_key);
  return ref;
}

bool jackpot_meets(const b3::Bytes32& jackpot, const b3::Bytes32& target) {
  // Byte 31 is the most significant, so the first difference from the top decides.
  for (int i = 31; i >= 0; --i)
    if (jackpot[i] != target[i]) return jackpot[i] < target[i];
  return true;
}

}  // namespace tvx::pack_test
