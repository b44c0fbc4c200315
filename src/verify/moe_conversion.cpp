/*
 * Checks a proof's expert data and rewrites its indices for later stages: B^T rows become relative
 * to the chosen expert's region, inner A indices narrow to 32 bits, and the offsets, A rows,
 * routing root and expert index are copied into the public record. The checks run in a fixed order
 * and the first failure is the error.
 */
#include "verify/moe_conversion.h"

#include <limits>

#include "core/fault.h"

namespace tvx {

namespace {

constexpr uint64_t kMaxExperts = 1024;

}  // namespace

Status check_expert_count(uint64_t e) {
  if (e > kMaxExperts) {
    return Error(fmt::format("number of experts {} exceeds maximum {}", e, kMaxExperts));
  }
  return {};
}

Result<MoEConversion> convert_moe(const ProofView& proof, std::span<const uint32_t> a_rows,
                                  std::span<const uint32_t> bt_rows) {
  if (!proof.moe) fault("expert conversion of a proof without MoE data");
  const MoEProofView& moe = *proof.moe;
  const uint64_t e = moe.e;
  const uint64_t n = proof.n;
  const uint64_t expert = moe.expert_idx;

  if (expert >= e) {
    return Error(fmt::format("{} ({} vs {})",
                             condition_failed("(moe.expert_idx as usize) < moe.e").message(),
                             expert, e));
  }
  if (e != moe.routing_end_offsets.size()) {
    return Error(fmt::format("{} ({} vs {})",
                             condition_failed("moe.e == moe.routing_end_offsets.len()").message(), e,
                             moe.routing_end_offsets.size()));
  }
  // e < 2^16 and n < 2^32: the region's bounds fit in 64 bits.
  const uint64_t first = expert * n;
  // With n=100 and expert 2 the region is [200, 300): row 250 passes and becomes 50 below, row 300
  // fails.
  for (uint32_t b : bt_rows) {
    if (b < first || b >= first + n) {
      return Error(fmt::format("B column index {} out of range for expert {} (expected [{}, {}))",
                               b, expert, first, first + n));
    }
  }
  if (bt_rows.size() >= n) {
    return Error(
        fmt::format("B^T row indices length {} is not less than n_e {}", bt_rows.size(), n));
  }

  MoEConversion conversion;
  conversion.inner_indices.reserve(moe.a_inner_indices.size());
  for (uint64_t inner : moe.a_inner_indices) {
    if (inner > std::numeric_limits<uint32_t>::max()) {
      return Error("MoE inner A row index exceeds u32");
    }
    conversion.inner_indices.push_back(uint32_t(inner));
  }
  // Can fail only when bt_rows is empty, since no 32-bit row would have passed the range check
  // against so large a `first`. It keeps the cast of `first` below lossless.
  if (first > std::numeric_limits<uint32_t>::max()) {
    return Error("expert weight column offset exceeds u32");
  }
  conversion.local_bt_rows.reserve(bt_rows.size());
  // The subtraction cannot wrap: the range check left only rows at or above `first`.
  for (uint32_t b : bt_rows) conversion.local_bt_rows.push_back(b - uint32_t(first));
  // Comes last, so a proof that also breaks a rule above reports that rule instead; exactly 1024
  // experts still pass.
  TVX_TRY(check_expert_count(e));

  conversion.params.routing_end_offsets.assign(moe.routing_end_offsets.begin(),
                                               moe.routing_end_offsets.end());
  conversion.params.outer_indices.assign(a_rows.begin(), a_rows.end());
  conversion.params.hash_routing = moe.routing_proof.root;
  conversion.params.expert_idx = moe.expert_idx;
  return conversion;
}

}  // namespace tvx
