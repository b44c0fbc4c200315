/*
 * Takes one verification from raw host pointers to a status and message: argument checks,
 * decoding, version lookup, version gate and pipeline, stopping at the first failure. Failures up
 * to the version lookup give VERIFY_ERROR, those from the gate on VERIFY_REJECTED. The outer
 * function turns exceptions into a status as well.
 */
#include "verify/entry.h"

#include <span>

#include "verify/call_arena.h"
#include "verify/certificate.h"
#include "verify/pipeline.h"
#include "verify/proof_decoding.h"

namespace tvx {

Outcome verify_call(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                    uint32_t cert_version, uint32_t bits_override) {
  if (header == nullptr || proof == nullptr || proof_len == 0) {
    return {VERIFY_ERROR, "null or empty input"};
  }
  if (proof_len > kMaxProofLen) {
    return {VERIFY_ERROR, fmt::format("proof too large: {} bytes", proof_len)};
  }
  // Later checks read this copy of the header. The proof is not copied whole: decoded leaves can
  // still point into the caller's bytes, which must stay unchanged until the call returns.
  const BlockHeaderParams local_header = *header;
  // Declared before the decoded proof, whose lists lie in this memory, so that it is destroyed
  // after them.
  CallArena arena;

  LeavesInRange leaves_in_range;
  const Result<ProofView> decoded =
      decode_proof(std::span(proof, proof_len), arena.memory(), &leaves_in_range);
  if (!decoded) return {VERIFY_ERROR, "deserialize: " + decoded.error().message()};

  const Result<CertificateVersion> version = certificate_version(cert_version);
  if (!version) return {VERIFY_ERROR, "cert version: " + version.error().message()};

  if (Status gate = check_version_gate(*decoded, *version); !gate) {
    return {VERIFY_REJECTED, "rejected: " + gate.error().message()};
  }
  if (Status verdict = verify(local_header, *decoded, bits_override, *version == CERTIFICATE_V3,
                              leaves_in_range, arena.memory());
      !verdict) {
    return {VERIFY_REJECTED, "rejected: " + verdict.error().message()};
  }
  return {VERIFY_ACCEPTED, ""};
}

uint32_t verify_entry(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                      uint32_t cert_version, uint32_t bits_override, char* message) noexcept {
  return guarded(
      [&] { return verify_call(header, proof, proof_len, cert_version, bits_override); },
      message);
}

}  // namespace tvx
