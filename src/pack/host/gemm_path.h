#pragma once
// Whether a session's work may take the full-matrix GEMM path: TVX_GEMM allows it and the
// configuration has the GEMM shape.

#include "pack/host/session.h"

namespace tvx::pack {

// TVX_GEMM, read once per process: false when it is set and starts with '0'.
bool gemm_enabled();

// m and n nonzero multiples of 128 and 256, k a multiple of 16, noise_rank a nonzero multiple
// of 128 not above k, row offsets (0, 8), column offsets 8i and 8i + 1 for i = 0..31.
bool gemm_shaped(const Session& session);

inline bool gemm_allowed(const Session& session) { return gemm_enabled() && gemm_shaped(session); }

}  // namespace tvx::pack
