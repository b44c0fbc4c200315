#pragma once
// The tile runner: an item list of one job on one buffer set, as launches of at most 65,536
// items queued on the set's stream behind the uploads they read.

#include <cstdint>
#include <vector>

#include "core/blake3.h"
#include "pack/kernels/tile_records.h"
#include "pack/session/session.h"

namespace tvx::pack {

struct TileKeys {
  b3::Bytes32 a;   // the A noise key, also the jackpot key
  b3::Bytes32 bt;  // the B^T noise key
};

// Groups 2-row tiles, queues the keys and the tile offsets, then each launch's items and the
// launch, without waiting. TVX_OK for an empty list; TVX_E_GPU when an upload fails; else the
// first launch result that is not TVX_OK (earlier launches stay queued).
tvx_status run_tiles(const Session& session, BufferSet& set, std::vector<tvx_tile_item> items,
                     const TileKeys& keys, std::uint32_t job_tag);

}  // namespace tvx::pack
