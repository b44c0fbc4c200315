#pragma once
// Certificate versions: which ones the verifier knows, and which proofs each admits.

#include <cstdint>

#include "core/error.h"
#include "tvx/proof_verify.h"
#include "verify/proof_source.h"

namespace tvx {

Result<CertificateVersion> certificate_version(uint32_t value);

// Mixture-of-experts proofs are valid from V2 on; every other proof from V1.
Status check_version_gate(const ProofView& proof, CertificateVersion version);

}  // namespace tvx
