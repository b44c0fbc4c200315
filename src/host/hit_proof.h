#pragma once
// A hit made into a proof as a host makes it: the A rows opened by the pack's session, the B^T
// rows opened here, and the PlainProof written in the current layout for the verifier.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "host/job.h"
#include "host/mining_pack.h"

namespace tvx::host {

// The proof of `tile` of `job` (without mixture of experts) whose A-row membership proof is
// the one of `opening`, a "TVXX" A-row opening of a range that holds the tile's rows. The
// proof's row indices name only the tile's rows.
Result<std::vector<uint8_t>> proof_with_opening(const Job& job, const Tile& tile,
                                                std::span<const uint8_t> opening);

// The same with the opening asked of `session`: an export opens contiguous rows, so it opens
// the range from the tile's first row to its last (offsets {0, 8} open 9 rows). `key` is the
// work index whose generated pair the session opens; the pack ignores it with caller matrices.
Result<std::vector<uint8_t>> hit_proof(const MiningPack& pack, uint64_t session, const Job& job,
                                       const Tile& tile, uint32_t key);

}  // namespace tvx::host
