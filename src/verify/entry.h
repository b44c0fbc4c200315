#pragma once
// The verifier's entry: argument checks, decoding, the certificate version and its gate, the
// pipeline, and the status and message the host receives.

#include <cstddef>
#include <cstdint>

#include "tvx/proof_verify.h"
#include "verify/guard.h"

namespace tvx {

inline constexpr std::size_t kMaxProofLen = TVX_VERIFY_MAX_PROOF_LEN;

// Everything but the guard; internal faults leave as exceptions.
Outcome verify_call(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                    uint32_t cert_version, uint32_t bits_override);

// verify_call under the guard, with the message delivered into `message` (may be null).
uint32_t verify_entry(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                      uint32_t cert_version, uint32_t bits_override, char* message) noexcept;

}  // namespace tvx
