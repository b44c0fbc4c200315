/*
 * Builds the record of public parameters in two steps: tile_patterns turns the tile's index lists
 * into placed patterns, and assemble_public_params joins them with the proof's dimensions, its
 * roots and the caller's header. The second step checks nothing itself and returns no error, so
 * the widths must have been checked before it.
 */
#include "verify/public_params.h"

#include "core/fault.h"

namespace tvx {

Result<TilePatterns> tile_patterns(std::span<const uint32_t> row_indices,
                                   std::span<const uint32_t> col_indices) {
  PlacedPattern rows = TVX_TRY(pattern_from_indices(row_indices));
  PlacedPattern cols = TVX_TRY(pattern_from_indices(col_indices));
  return TilePatterns{rows, cols};
}

PublicProofParams assemble_public_params(const ProofView& proof, const BlockHeaderParams& header,
                                         const TilePatterns& patterns,
                                         std::optional<PublicMoEParams> moe, bool cert_v3) {
  // The widths have been checked, so the narrowing casts below keep every value.
  PublicProofParams params;
  // A placed pattern is split here: its shape goes into the mining configuration, its offset into
  // t_rows or t_cols further down.
  params.mining_config.rows_pattern = patterns.rows.pattern;
  params.mining_config.cols_pattern = patterns.cols.pattern;
  params.mining_config.k = uint32_t(proof.k);
  params.mining_config.noise_rank = uint16_t(proof.noise_rank);
  if (proof.moe) {
    params.mining_config.moe = MoEConfig{uint16_t(proof.moe->e), uint16_t(proof.moe->top_k)};
  }
  params.moe = std::move(moe);
  // Has to follow the move above, which replaces the whole optional and would overwrite a hash set
  // earlier.
  if (params.moe && proof.moe) params.moe->hash_routing = proof.moe->routing_proof.root;
  params.hash_a = proof.a_proof.merkle_proof.root;
  params.hash_b = proof.bt_proof.merkle_proof.root;
  params.jackpot_hash.fill(0xFF);
  params.header = header;
  params.m = uint32_t(proof.m);
  params.n = uint32_t(proof.n);
  params.t_rows = patterns.rows.offset;
  params.t_cols = patterns.cols.offset;
  params.cert_v3 = cert_v3;
  return params;
}

}  // namespace tvx
