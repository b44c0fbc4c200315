#pragma once
// The PlainProof wire layout: little-endian integers, u64 counts before lists, a tag byte before
// the optional `moe`. The legacy V1 layout is the same without the tag byte.

#include <cstdint>
#include <memory_resource>
#include <span>

#include "core/error.h"
#include "verify/proof_source.h"
#include "verify/strips.h"

namespace tvx {

// Decodes the current layout, else the legacy V1 layout. The input must be consumed exactly.
// With `ranges`, a decoded proof also tells which sides' leaves lie wholly in [-64, 64].
// The view reads the leaves where they lie in `bytes`; its other lists are held in `memory`,
// an arena that releases them with everything else it holds.
Result<ProofView> decode_proof(std::span<const uint8_t> bytes, std::pmr::memory_resource* memory,
                               LeavesInRange* ranges = nullptr);

// The same, decoded into a PlainProof of its own.
Result<PlainProof> decode_plain_proof(std::span<const uint8_t> bytes,
                                      LeavesInRange* ranges = nullptr);

}  // namespace tvx
