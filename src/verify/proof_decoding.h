#pragma once
// The PlainProof wire layout: little-endian integers, u64 counts before lists, a tag byte before
// the optional `moe`. The legacy V1 layout is the same without the tag byte.

#include <cstdint>
#include <span>

#include "core/error.h"
#include "verify/plain_proof.h"

namespace tvx {

// Decodes the current layout, else the legacy V1 layout. The input must be consumed exactly.
Result<PlainProof> decode_plain_proof(std::span<const uint8_t> bytes);

}  // namespace tvx
