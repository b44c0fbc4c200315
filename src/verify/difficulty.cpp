/*
 * Picks the compact bits, scales them by the tile's work into a 256-bit target and refuses a
 * jackpot hash above it; equality passes.
 */
#include "verify/difficulty.h"

#include "core/fault.h"
#include "core/target.h"

namespace tvx {

Status check_jackpot(const PublicProofParams& params, uint32_t bits_override) {
  const uint32_t bits = bits_override != 0 ? bits_override : params.header.bits;
  const U256 target = work_target(bits, tile_work(params.mining_config));
  if (u256_from_le(params.jackpot_hash) > target) {
    return Error("Jackpot condition not satisfied: hash does not meet difficulty target");
  }
  return {};
}

}  // namespace tvx
