#pragma once
// The routing membership check: the routing proof's own root is the routing commitment, and
// the entries at the tile's inner positions are exactly the A rows the proof opens.

#include "core/blake3.h"
#include "core/error.h"
#include "verify/proof_source.h"

namespace tvx {

// The proof must carry `moe`, with one A row per inner index.
Status check_routing_membership(const ProofView& proof, const b3::Bytes32& job_key);

}  // namespace tvx
