/*
 * Computes on the host what a tile should yield, so that tests can compare a kernel's trigger
 * records with it. generated_matrices_of produces the matrices and the noise keys, core_tile turns
 * them and a tile position into a message and a jackpot value, and expected_trigger packs that
 * result into a record. same_trigger then compares two records byte by byte, while meets_target
 * decides whether a tile counts as a hit.
 */
#include "support/tile_reference.h"

#include <cstring>
#include <span>

#include "core/derive_job.h"
#include "core/generated_matrices.h"
#include "core/jackpot.h"
#include "core/noise.h"
#include "core/noisy_tile_message.h"
#include "core/target.h"

namespace tvx::pack_test {
namespace {

// A view without a copy: the matrix must outlive the span and must not be resized while it is in
// use.
std::span<const std::uint8_t> bytes(const std::vector<std::int8_t>& m) {
  return {reinterpret_cast<const std::uint8_t*>(m.data()), m.size()};
}

}  // namespace

MinedMatrices generated_matrices_of(const tvx_session_config& c, std::uint32_t work_index) {
  MinedMatrices out;
  out.a.resize(std::size_t(c.m) * c.k);
  out.bt.resize(std::size_t(c.n) * c.k);
  out.k = c.k;
  out.r = c.noise_rank;
  // The matrices have to be filled first, because derive_job reads their bytes to derive the noise
  // keys.
  generate_matrices(c.config_id, work_index, out.a, out.bt);
  const DerivedJob job = derive_job(std::span<const std::uint8_t, 128>(c.job_header),
                                    bytes(out.a), bytes(out.bt), c.m, c.n, c.k, c.cert_version)
                             .value();
  out.a_key = job.a_noise_key;
  out.bt_key = job.bt_noise_key;
  return out;
}

CoreTile core_tile(const MinedMatrices& x, const std::vector<std::uint32_t>& row_offsets,
                          const std::vector<std::uint32_t>& col_offsets, std::uint32_t row_origin,
                          std::uint32_t col_origin) {
  const auto rank = std::uint16_t(x.r);
  std::vector<std::uint64_t> rows, cols;
  std::vector<StripView> a_strips, bt_strips;
  for (const std::uint32_t o : row_offsets) {
    // Strips start at the absolute row times k. With origin 8, offsets {0, 8} and k = 64, the rows
    // are 8 and 16 and the strips begin at bytes 512 and 1024. Nothing checks the range, so origin
    // plus offset must stay below the number of rows.
    rows.push_back(row_origin + o);
    a_strips.emplace_back(x.a.data() + rows.back() * x.k, x.k);
  }
  for (const std::uint32_t o : col_offsets) {
    cols.push_back(col_origin + o);
    bt_strips.emplace_back(x.bt.data() + cols.back() * x.k, x.k);
  }
  // The factors are taken for absolute rows and columns, not for offsets within the tile, so the
  // same pattern at another origin asks for different noise rows.
  const FactorRows a_factors = factor_rows(x.a_key, kANoiseLabel, rank, rows);
  const FactorRows bt_factors = factor_rows(x.bt_key, kBtNoiseLabel, rank, cols);
  const std::vector<ColumnPair> a_pairs = column_pairs(x.a_key, kANoiseLabel, rank, x.k);
  const std::vector<ColumnPair> bt_pairs = column_pairs(x.bt_key, kBtNoiseLabel, rank, x.k);
  CoreTile result;
  // The length passed is k rounded down to a multiple of the rank: k = 64 with rank 32 gives 64,
  // while k = 100 would give 96. The rank must not be zero.
  result.msg = noisy_tile_message(a_strips, bt_strips, StripNoise{a_factors, a_pairs},
                                  StripNoise{bt_factors, bt_pairs}, x.k - x.k % x.r, x.r);
  result.jackpot = jackpot_value(result.msg, x.a_key);
  return result;
}

bool meets_target(const b3::Bytes32& jackpot, const std::uint32_t (&target)[8]) {
  std::array<std::uint8_t, 32> target_bytes;
  std::memcpy(target_bytes.data(), target, 32);
  // Equality counts as a hit. The plain copy of the target words gives little-endian bytes only on
  // a little-endian host.
  return u256_from_le(jackpot) <= u256_from_le(target_bytes);
}

tvx_trigger expected_trigger(const tvx_session_config& c, std::uint32_t job_tag,
                             std::uint32_t row_origin, std::uint32_t col_origin,
                             std::uint32_t work_index, const CoreTile& result) {
  // Fields not assigned below stay zero, and same_trigger compares them too, so a kernel must also
  // write zeros there.
  tvx_trigger t{};
  t.size = TVX_TRIGGER_SIZE;
  t.version = 1;
  t.job_tag = job_tag;
  t.config_id = c.config_id;
  t.row_origin = row_origin;
  t.col_origin = col_origin;
  t.work_index = work_index;
  t.one = 1;
  t.rank_steps = c.k / c.noise_rank;
  t.tile_rows = c.tile_rows;
  t.tile_cols = c.tile_cols;
  std::memcpy(t.msg, result.msg.data(), sizeof t.msg);
  std::memcpy(t.jackpot, result.jackpot.data(), sizeof t.jackpot);
  return t;
}

::testing::AssertionResult same_trigger(const tvx_trigger& got, const tvx_trigger& expected) {
  if (std::memcmp(&got, &expected, sizeof got) == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "trigger of tile (" << expected.row_origin << ", " << expected.col_origin
          << ") work index " << expected.work_index << " differs; got tile (" << got.row_origin
          << ", " << got.col_origin << ") work index " << got.work_index << " at bytes";
  const auto* g = reinterpret_cast<const std::uint8_t*>(&got);
  const auto* e = reinterpret_cast<const std::uint8_t*>(&expected);
  // Lists the offset of each differing byte, which can be matched against the record's layout to
  // find the wrong field.
  for (std::size_t i = 0; i < sizeof got; ++i) {
    if (g[i] != e[i]) failure << " " << i;
  }
  return failure;
}

}  // namespace tvx::pack_test
