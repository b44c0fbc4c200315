#pragma once
// Proofs whose structure is sound (widths, leaf counts, index ranges, patterns), to start
// from and break one field at a time.

#include "verify/proof_source.h"

namespace tvx::test {

// m = n = 8, k = 1024, noise_rank 32; A rows 0..3, B^T rows 0..7 (a 4 x 8 tile); one opened
// A chunk with one sibling.
PlainProof sample_proof();

// The same shape with two experts, top_k 2, the tile on expert 1 (B^T rows 8..15).
PlainProof sample_moe_proof();

}  // namespace tvx::test
