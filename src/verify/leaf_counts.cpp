/*
 * Compares the leaf count each Merkle proof declares with the count its dimensions give. A
 * stream's byte length is an overflow-checked product, rounded up to whole chunks; the first
 * mismatch or overflow ends the check.
 */
#include "verify/leaf_counts.h"

#include <initializer_list>

#include "core/blake3.h"
#include "core/fault.h"

namespace tvx {

namespace {

// The byte length of a stream as the product of its dimensions.
Result<uint64_t> stream_bytes(std::initializer_list<uint64_t> factors) {
  uint64_t bytes = 1;
  for (uint64_t f : factors) {
    // Tested after each factor, so a later zero does not rescue an overflow: {2^40, 2^40, 0} is an
    // error.
    if (__builtin_mul_overflow(bytes, f, &bytes)) {
      return Error(fmt::format("declared dimensions [{}] overflow usize", fmt::join(factors, ", ")));
    }
  }
  return bytes;
}

uint64_t chunk_count(uint64_t stream_bytes) {
  // Rounds up without first adding to the length, which could wrap near 2^64: 1024 bytes give 1,
  // 1025 give 2, 0 gives 0.
  return stream_bytes / b3::kChunkLen + (stream_bytes % b3::kChunkLen != 0);
}

}  // namespace

Status check_leaf_counts(const ProofView& proof) {
  const uint64_t a_leaves = proof.a_proof.merkle_proof.num_leaves;
  const uint64_t a_need = chunk_count(TVX_TRY(stream_bytes({proof.m, proof.k})));
  if (a_leaves != a_need) {
    return ensure_eq_failed(fmt::format("A Merkle tree declares {} leaves but m={} k={} imply {}",
                                        a_leaves, proof.m, proof.k, a_need),
                            a_leaves, a_need);
  }

  // With `moe`, n counts one expert's columns, so the B^T stream spans n * e of them.
  const uint64_t n_total = proof.moe ? checked_mul(proof.n, proof.moe->e) : proof.n;
  const uint64_t bt_leaves = proof.bt_proof.merkle_proof.num_leaves;
  const uint64_t bt_need = chunk_count(TVX_TRY(stream_bytes({n_total, proof.k})));
  if (bt_leaves != bt_need) {
    return ensure_eq_failed(
        fmt::format("B^T Merkle tree declares {} leaves but n={} k={} (total columns {}) imply {}",
                    bt_leaves, proof.n, proof.k, n_total, bt_need),
        bt_leaves, bt_need);
  }

  if (proof.moe) {
    // Four bytes per routing entry.
    const uint64_t routing_leaves = proof.moe->routing_proof.num_leaves;
    // For m=1000 and top_k=2 this is 8000 bytes: 7 whole chunks and 832 bytes more, so 8 leaves.
    const uint64_t routing_need =
        chunk_count(TVX_TRY(stream_bytes({proof.m, proof.moe->top_k, 4})));
    if (routing_leaves != routing_need) {
      return ensure_eq_failed(
          fmt::format("routing Merkle tree declares {} leaves but m={} top_k={} imply {}",
                      routing_leaves, proof.m, proof.moe->top_k, routing_need),
          routing_leaves, routing_need);
    }
  }
  return {};
}

}  // namespace tvx
