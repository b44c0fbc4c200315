#include "verify/pipeline.h"

#include "core/fault.h"
#include "verify/leaf_counts.h"
#include "verify/proof_structure.h"
#include "verify/public_params.h"

namespace tvx {

Status verify(const BlockHeaderParams& header, const PlainProof& proof,
              [[maybe_unused]] uint32_t bits_override, bool cert_v3) {
  // Stage 1: the public parameters and the proof's structure.
  TVX_TRY(check_widths(proof));
  TVX_TRY(check_leaf_counts(proof));
  const NarrowedRows rows = TVX_TRY(narrow_row_indices(proof));
  if (proof.moe) {
    // Missing: the expert checks and conversion (expert index, end offsets, B^T rows inside the
    // expert's region, inner indices narrowed, B^T rows made local, the public MoE record).
    fault("verification incomplete: MoE expert conversion");
  }
  const TilePatterns patterns = TVX_TRY(tile_patterns(rows.a_rows, rows.bt_rows));
  [[maybe_unused]] const PublicProofParams params =
      assemble_public_params(proof, header, patterns, std::nullopt, cert_v3);

  // Missing from here on: the tile program (a noise_rank of 0 faults on its dot-product
  // length), routing strips, A and B^T strips, proof blocks, job key and chaining values, the
  // Blake program with the Hash A / Hash B checks and the routing membership check; then
  // Stage 2 (check_config, then the routing rules), Stage 3 (check_strip_values), Stage 4 (the
  // proof-system size rules, noise, tile message and jackpot hash into params.jackpot_hash)
  // and Stage 5 (check_jackpot with bits_override).
  fault("verification incomplete: tile program");
}

}  // namespace tvx
