#pragma once
// The verification of one decoded proof, in its fixed order of checks.

#include <cstdint>
#include <memory_resource>

#include "core/error.h"
#include "tvx/proof_verify.h"
#include "verify/proof_source.h"
#include "verify/strips.h"

namespace tvx {

// Succeeds when the proof is valid for the header; bits_override (0 = none) replaces
// header.bits in the difficulty check. The first failing check is the error. `leaves_in_range`
// is what decoding saw of the leaves' values. The call's lists are held in `memory`, which only
// the calling thread uses.
Status verify(const BlockHeaderParams& header, const ProofView& proof, uint32_t bits_override,
              bool cert_v3, LeavesInRange leaves_in_range, std::pmr::memory_resource* memory);

}  // namespace tvx
