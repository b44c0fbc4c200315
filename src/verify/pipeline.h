#pragma once
// The verification of one decoded proof, in its fixed order of checks.

#include <cstdint>

#include "core/error.h"
#include "tvx/proof_verify.h"
#include "verify/plain_proof.h"

namespace tvx {

// Succeeds when the proof is valid for the header; bits_override (0 = none) replaces
// header.bits in the difficulty check. The first failing check is the error.
Status verify(const BlockHeaderParams& header, const PlainProof& proof, uint32_t bits_override,
              bool cert_v3);

}  // namespace tvx
