/*
 * Derives a tile's work from its mining configuration and judges the jackpot hash against the
 * target scaled by it.
 */
#include "verify/jackpot.h"

#include "core/fault.h"
#include "core/target.h"

namespace tvx {

uint64_t tile_work(const MiningConfig& config) {
  // Widening the first size makes this product 64-bit; 8 rows by 16 columns give 128 cells, which
  // a dot product length of 4096 turns into 524288.
  const uint64_t cells = uint64_t(config.rows_pattern.size()) * config.cols_pattern.size();
  return checked_mul(cells, dot_product_length(config));
}

Status check_jackpot(const PublicProofParams& params, uint32_t bits_override) {
  const uint32_t bits = bits_override != 0 ? bits_override : params.header.bits;
  const U256 target = work_target(bits, tile_work(params.mining_config));
  if (u256_from_le(params.jackpot_hash) > target) {
    return Error("Jackpot condition not satisfied: hash does not meet difficulty target");
  }
  return {};
}

}  // namespace tvx
