// The library's one exported name.
#include "tvx/proof_verify.h"

#include "verify/entry.h"

// Exposes the verification under an unmangled C name, passing its arguments unchanged to
// verify_entry and returning that result.
extern "C" __attribute__((visibility("default"))) uint32_t verify_plain_proof_ffi(
    const BlockHeaderParams* header, const uint8_t* proof, size_t proof_len,
    uint32_t cert_version, uint32_t bits_override, char* message) {
  return tvx::verify_entry(header, proof, proof_len, cert_version, bits_override, message);
}
