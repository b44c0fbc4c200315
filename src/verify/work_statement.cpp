#include "verify/work_statement.h"

#include <memory>
#include <vector>

#include "core/fault.h"
#include "core/jackpot.h"
#include "core/noise.h"
#include "core/proof_config.h"
#include "core/tile_message.h"

namespace tvx {
namespace {

TileSize tile_size(const TileProgram& program) {
  return {program.k, program.noise_rank, program.tile_rows, program.tile_cols,
          program.blake.nodes.size()};
}

// Noise strips of k values, one per row, for one matrix; every value is written, so the
// buffer starts uninitialised.
std::unique_ptr<int8_t[]> matrix_noise(const b3::Bytes32& key, const b3::Bytes32& label,
                                       const TileProgram& program, std::span<const uint64_t> rows) {
  const uint16_t rank = uint16_t(program.noise_rank);
  const FactorRows factors = factor_rows(key, label, rank, rows);
  const std::vector<ColumnPair> pairs = column_pairs(key, label, rank, uint32_t(program.k));
  const std::size_t size = checked_mul(factors.count(), pairs.size());
  auto strips = std::make_unique_for_overwrite<int8_t[]>(size);
  noise_strips(factors, pairs, std::span(strips.get(), size));
  return strips;
}

std::vector<StripView> views(std::span<const Strip> strips) {
  std::vector<StripView> out;
  out.reserve(strips.size());
  for (const Strip& s : strips) out.push_back(as_strip(s.bytes()));
  return out;
}

std::vector<StripView> views(const std::unique_ptr<int8_t[]>& rows, std::size_t count,
                             uint64_t k) {
  std::vector<StripView> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(StripView(rows.get() + i * k, k));
  return out;
}

}  // namespace

Status check_circuit_size(const TileProgram& program) {
  const TileSize size = tile_size(program);
  const CircuitSize circuit = circuit_size(size);
  return check_proof_config(verifier_proof_config(circuit.degree_bits), circuit.rows);
}

b3::Bytes32 tile_jackpot(const TileProgram& program, std::span<const Strip> a_strips,
                         std::span<const Strip> bt_strips) {
  const std::unique_ptr<int8_t[]> a_noise =
      matrix_noise(program.noise_keys.a, kANoiseLabel, program, program.a_noise_rows);
  const std::unique_ptr<int8_t[]> bt_noise =
      matrix_noise(program.noise_keys.bt, kBtNoiseLabel, program, program.bt_noise_rows);
  const TileMessage msg = tile_message(
      views(a_strips), views(bt_strips), views(a_noise, program.a_noise_rows.size(), program.k),
      views(bt_noise, program.bt_noise_rows.size(), program.k), program.dot_product_length,
      program.noise_rank);
  return jackpot_value(msg, program.noise_keys.a);
}

}  // namespace tvx
