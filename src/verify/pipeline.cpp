#include "verify/pipeline.h"

#include <fmt/format.h>

#include "core/fault.h"
#include "verify/background_jackpot.h"
#include "verify/blake_program.h"
#include "verify/difficulty.h"
#include "verify/leaf_counts.h"
#include "verify/mining_config_rules.h"
#include "verify/moe_conversion.h"
#include "verify/proof_inputs.h"
#include "verify/proof_structure.h"
#include "verify/public_params.h"
#include "verify/routing_membership.h"
#include "verify/routing_rules.h"
#include "verify/routing_strips.h"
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

Status verify(const BlockHeaderParams& header, const ProofView& proof, uint32_t bits_override,
              bool cert_v3, LeavesInRange leaves_in_range, std::pmr::memory_resource* memory) {
  // Stage 1: the public parameters and the proof's structure.
  TVX_TRY(check_widths(proof));
  TVX_TRY(check_leaf_counts(proof));
  const NarrowedRows rows = TVX_TRY(narrow_row_indices(proof, memory));
  std::optional<MoEConversion> moe;
  if (proof.moe) moe = TVX_TRY(convert_moe(proof, rows.a_rows, rows.bt_rows));
  // With experts the rows pattern names positions in the expert's routing segment, and the
  // columns pattern the B^T rows inside the expert's region.
  const TilePatterns patterns =
      TVX_TRY(moe ? tile_patterns(moe->inner_indices, moe->local_bt_rows)
                  : tile_patterns(rows.a_rows, rows.bt_rows));
  PublicProofParams params = assemble_public_params(
      proof, header, patterns, moe ? std::optional(moe->params) : std::nullopt, cert_v3);

  const TileProgram program = build_tile_program(
      params, {strip_capacity(proof.a_proof), strip_capacity(proof.bt_proof)}, memory);
  std::vector<RoutingStrip> routing;
  if (proof.moe) {
    routing = TVX_TRY(routing_strips(proof, params));
    TVX_TRY(check_routing_strip_count(routing.size(), program.blake.routing_strip_count));
  }
  const std::pmr::vector<Strip> a_strips = TVX_TRY(
      extract_strips(proof.a_proof, params.mining_config.k, program.dot_product_length, memory));
  const std::pmr::vector<Strip> bt_strips = TVX_TRY(
      extract_strips(proof.bt_proof, params.mining_config.k, program.dot_product_length, memory));
  // Strips that could be cut out were within the capacity, so no walk was left out.
  if (program.blake.walk_left_out) fault("Blake program walk left out for extracted strips");
  // Stage 4's jackpot needs only the program and the strips. Where the configuration rules
  // bound its work it is worked out on the pool beside the checks in between; their answers
  // come first, as in the order above.
  BackgroundJackpot jackpot(program, a_strips, bt_strips, check_config(params).has_value(),
                            memory);
  const auto blocks = TVX_TRY(load_blocks(proof, program.blake.block_requests, memory));
  const auto chaining_values =
      TVX_TRY(resolve_cv_requests(proof, program.blake.cv_requests, program.job_key, memory));
  const std::optional<b3::Bytes32> hash_routing =
      params.moe ? std::optional(params.moe->hash_routing) : std::nullopt;
  const StreamRoots roots = TVX_TRY(evaluate(program.blake, program.job_key,
                                             {a_strips, bt_strips, routing}, blocks,
                                             chaining_values, hash_routing, memory));
  TVX_TRY(check_root("Hash A mismatch", program.job_key, roots.hash_a, params.hash_a));
  TVX_TRY(check_root("Hash B mismatch", program.job_key, roots.hash_b, params.hash_b));
  if (proof.moe) TVX_TRY(check_routing_membership(proof, program.job_key));

  // Stage 2: the mining-configuration rules, then the routing rules.
  TVX_TRY(check_config(params));
  TVX_TRY(check_routing_rules(params));

  // Stage 3: every strip value in [-64, 64].
  TVX_TRY(check_strip_values(a_strips, bt_strips, leaves_in_range));

  // Stage 4: the work statement. Deriving the program afresh from the same parameters gives
  // the program above: it left no walk out, and capacity changes nothing else.
  const TileProgram& work = program;
  TVX_TRY(check_circuit_size(work));
  params.jackpot_hash = jackpot.get();

  // Stage 5: difficulty.
  return check_jackpot(params, bits_override);
}

}  // namespace tvx
