#include "verify/work_statement.h"

#include <tbb/parallel_invoke.h>

#include <exception>

#include "core/fault.h"
#include "core/jackpot.h"
#include "core/noise.h"
#include "core/noisy_tile_message.h"
#include "core/proof_config.h"
#include "core/scratch_array.h"
#include "core/tile_message.h"

namespace tvx {
namespace {

// k / 8 compressions of column pairs per side: some 50 microseconds from here on.
constexpr uint64_t kSideBySideK = 16384;

TileSize tile_size(const TileProgram& program) {
  return {program.k, program.noise_rank, program.tile_rows, program.tile_cols,
          program.blake.node_count()};
}

// The factor rows and column pairs of one matrix's noise.
struct MatrixNoise {
  FactorRows factors;
  std::span<const ColumnPair> pairs;
  std::exception_ptr fault;  // what deriving them threw

  void derive(const b3::Bytes32& key, const b3::Bytes32& label, const TileProgram& program,
              std::span<const uint64_t> rows, std::span<ColumnPair> room) {
    try {
      const uint16_t rank = uint16_t(program.noise_rank);
      factors = factor_rows(key, label, rank, rows);
      if (room.size() != uint32_t(program.k)) tvx::fault("column pair room of the wrong length");
      column_pairs(key, label, rank, room);
      pairs = room;
    } catch (...) {
      fault = std::current_exception();
    }
  }
};

// Views of a side's strips, held on the stack for the common tiles.
class StripViews {
 public:
  explicit StripViews(std::span<const Strip> strips) : views_(strips.size()) {
    for (std::size_t i = 0; i < strips.size(); ++i) views_[i] = as_strip(strips[i].bytes());
  }
  std::span<const StripView> span() const { return views_.span(); }

 private:
  ScratchArray<StripView, 64> views_;
};

}  // namespace

Status check_circuit_size(const TileProgram& program) {
  const TileSize size = tile_size(program);
  const CircuitSize circuit = circuit_size(size);
  return check_proof_config(verifier_proof_config(circuit.degree_bits), circuit.rows);
}

b3::Bytes32 tile_jackpot(const TileProgram& program, std::span<const Strip> a_strips,
                         std::span<const Strip> bt_strips, PairRoom room) {
  MatrixNoise a, bt;
  const auto derive_a = [&] {
    a.derive(program.noise_keys.a, kANoiseLabel, program, program.a_noise_rows, room.a);
  };
  const auto derive_bt = [&] {
    bt.derive(program.noise_keys.bt, kBtNoiseLabel, program, program.bt_noise_rows, room.bt);
  };
  // Side by side only when a side's pairs outweigh waking a worker.
  if (program.k >= kSideBySideK) {
    tbb::parallel_invoke(derive_a, derive_bt);
  } else {
    derive_a();
    derive_bt();
  }
  // The A matrix's fault first, as when the two were derived one after the other.
  for (const MatrixNoise* m : {&a, &bt}) {
    if (m->fault) std::rethrow_exception(m->fault);
  }
  const TileMessage msg = noisy_tile_message(StripViews(a_strips).span(),
                                             StripViews(bt_strips).span(),
                                             {a.factors, a.pairs}, {bt.factors, bt.pairs},
                                             program.dot_product_length, program.noise_rank);
  return jackpot_value(msg, program.noise_keys.a);
}

}  // namespace tvx
