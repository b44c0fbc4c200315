#pragma once
// The tree size each membership proof declares must be the chunk count its stream's
// dimensions imply (1024-byte chunks, the last one zero-padded).

#include "core/error.h"
#include "verify/proof_source.h"

namespace tvx {

// A, then B^T, then (with `moe`) the routing table.
Status check_leaf_counts(const ProofView& proof);

}  // namespace tvx
