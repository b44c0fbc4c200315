/*
 * Turns a raw version number into a known certificate version or an error, then holds a proof to
 * the lowest version that admits its kind.
 */
#include "verify/certificate.h"

namespace tvx {

Result<CertificateVersion> certificate_version(uint32_t value) {
  switch (value) {
    case CERTIFICATE_V1:
    case CERTIFICATE_V2:
    case CERTIFICATE_V3:
      return CertificateVersion(value);
    default:
      return Error(fmt::format("unknown certificate version: {}", value));
  }
}

Status check_version_gate(const ProofView& proof, CertificateVersion version) {
  // With `moe` present V1 is refused and V2 passes; without it V1 is enough.
  const uint32_t lowest = proof.moe ? CERTIFICATE_V2 : CERTIFICATE_V1;
  if (uint32_t(version) < lowest) {
    return Error(fmt::format(
        "proof requires certificate version >= {}, but the block requires version {} (MoE proofs "
        "are only valid at or after the V2 crossover)",
        lowest, uint32_t(version)));
  }
  return {};
}

}  // namespace tvx
