#pragma once
// Routing strips: the 64-byte rows of the routing table that hold the tile's routing entries,
// cut from the routing proof's opened chunks for the commitment recomputation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "verify/proof_source.h"
#include "verify/public_params.h"
#include "core/routing_table.h"

namespace tvx {

using RoutingStrip = std::array<uint8_t, kRoutingRowBytes>;

// One strip per routing row the tile's inner positions reach, rows ascending. The proof and
// the parameters must carry `moe`.
Result<std::vector<RoutingStrip>> routing_strips(const ProofView& proof,
                                                 const PublicProofParams& params);

// The extracted strips must be as many as the Blake program reads.
Status check_routing_strip_count(std::size_t extracted, uint64_t expected);

}  // namespace tvx
