#include "verify/pipeline.h"

#include <fmt/format.h>

#include "core/fault.h"
#include "verify/blake_program.h"
#include "verify/jackpot.h"
#include "verify/leaf_counts.h"
#include "verify/mining_config_rules.h"
#include "verify/proof_inputs.h"
#include "verify/proof_structure.h"
#include "verify/public_params.h"
#include "verify/strips.h"
#include "verify/tile_program.h"
#include "verify/work_statement.h"

namespace tvx {
namespace {

Status check_root(const char* what, const b3::Bytes32& job_key, const b3::Bytes32& computed,
                  const b3::Bytes32& claimed) {
  if (computed == claimed) return {};
  return ensure_eq_failed(fmt::format("{}, job_key={}", what, bytes_list(job_key)),
                          bytes_list(computed), bytes_list(claimed));
}

}  // namespace

Status verify(const BlockHeaderParams& header, const PlainProof& proof, uint32_t bits_override,
              bool cert_v3) {
  // Stage 1: the public parameters and the proof's structure.
  TVX_TRY(check_widths(proof));
  TVX_TRY(check_leaf_counts(proof));
  const NarrowedRows rows = TVX_TRY(narrow_row_indices(proof));
  if (proof.moe) {
    // Missing: the expert checks and conversion (expert index, end offsets, B^T rows inside the
    // expert's region, inner indices narrowed, B^T rows made local, the public MoE record),
    // the routing strips, the routing membership check and the routing rules.
    fault("verification incomplete: MoE expert conversion");
  }
  const TilePatterns patterns = TVX_TRY(tile_patterns(rows.a_rows, rows.bt_rows));
  PublicProofParams params = assemble_public_params(proof, header, patterns, std::nullopt, cert_v3);

  const TileProgram program = build_tile_program(params);
  const std::vector<Strip> a_strips = TVX_TRY(
      extract_strips(proof.a_proof, params.mining_config.k, program.dot_product_length));
  const std::vector<Strip> bt_strips = TVX_TRY(
      extract_strips(proof.bt_proof, params.mining_config.k, program.dot_product_length));
  const auto blocks = TVX_TRY(load_blocks(proof, program.blake.block_requests));
  const auto chaining_values =
      TVX_TRY(resolve_cv_requests(proof, program.blake.cv_requests, program.job_key));
  const StreamRoots roots = TVX_TRY(evaluate(program.blake, program.job_key,
                                             {a_strips, bt_strips, {}}, blocks, chaining_values,
                                             std::nullopt));
  TVX_TRY(check_root("Hash A mismatch", program.job_key, roots.hash_a, params.hash_a));
  TVX_TRY(check_root("Hash B mismatch", program.job_key, roots.hash_b, params.hash_b));

  // Stage 2: the mining-configuration rules.
  TVX_TRY(check_config(params));

  // Stage 3: every strip value in [-64, 64].
  TVX_TRY(check_strip_values(a_strips, bt_strips));

  // Stage 4: the work statement, from the program derived afresh.
  const TileProgram work = build_tile_program(params);
  TVX_TRY(check_circuit_size(work));
  params.jackpot_hash = tile_jackpot(work, a_strips, bt_strips);

  // Stage 5: difficulty.
  return check_jackpot(params, bits_override);
}

}  // namespace tvx
