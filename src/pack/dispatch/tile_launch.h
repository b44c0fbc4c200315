#pragma once
// One launch of tile items on a buffer set's stream, through the kernel the slab, the
// tensor-core mode and the shape allow.

#include <cstdint>

#include "pack/kernels/tile_records.h"
#include "pack/session/session.h"

namespace tvx::pack {

// `items` (device memory, `count` items, at least 1) of a job tagged `job_tag`, read against
// the set's matrices, keys, pair lists and offsets, which must be queued on its stream first.
// The slab instance of the tensor-core kernel when the slab is built, the tensor-core mode
// allows it and the shape fits; else the on-the-fly instance; else k_fused. A kernel that
// answers TVX_E_UNSUPPORTED hands over to the next. Returns TVX_OK, TVX_E_INVALID or
// TVX_E_UNSUPPORTED as the last launcher answered, TVX_E_GPU for anything else.
tvx_status launch_tile_items(const Session& session, const BufferSet& set,
                             const tvx_tile_item* items, std::uint32_t count,
                             std::uint32_t job_tag);

}  // namespace tvx::pack
