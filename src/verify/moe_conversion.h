#pragma once
// The expert conversion of a mixture-of-experts proof: the chosen expert and its region of B^T,
// the end offsets, the inner indices, and the public MoE record.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "verify/proof_source.h"
#include "verify/public_params.h"

namespace tvx {

// At most 1024 experts.
Status check_expert_count(uint64_t e);

struct MoEConversion {
  PublicMoEParams params;
  std::vector<uint32_t> inner_indices;  // the rows pattern is built from these
  std::vector<uint32_t> local_bt_rows;  // B^T rows relative to the expert: the columns pattern
};

// `bt_rows` are the proof's B^T row indices as u32, `a_rows` its A row indices; the proof must
// carry `moe`.
Result<MoEConversion> convert_moe(const ProofView& proof, std::span<const uint32_t> a_rows,
                                  std::span<const uint32_t> bt_rows);

}  // namespace tvx
