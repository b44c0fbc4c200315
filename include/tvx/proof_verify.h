/* tvx proof verifier: checks one serialized PlainProof against a block header.
 *
 * The library exports exactly one function, verify_plain_proof_ffi. No call's outcome depends on
 * an earlier one; each calling thread keeps a working buffer of at most 4 MiB between its calls,
 * freed when the thread exits. It may be called from several threads at once, and never aborts
 * or prints. */
#ifndef TVX_PROOF_VERIFY_H
#define TVX_PROOF_VERIFY_H

#include <stddef.h>
#include <stdint.h>

/* TVX_PROOF_VERIFY_VERSION_MAJOR, _MINOR, _PATCH and _STRING: this header's library version. */
#include "tvx/proof_verify_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header fields of the block a proof claims. 76 bytes, no padding, alignment 4;
 * integers little-endian. The verifier only hashes version, prev_block_hash, merkle_root and
 * time (into the job key); bits is the block's compact difficulty target. */
typedef struct BlockHeaderParams {
  uint32_t version;             /* offset 0 */
  uint8_t prev_block_hash[32];  /* offset 4 */
  uint8_t merkle_root[32];      /* offset 36 */
  uint32_t time;                /* offset 68 */
  uint32_t bits;                /* offset 72 */
} BlockHeaderParams;

/* Result of a verification. */
typedef enum VerifyStatus {
  VERIFY_ACCEPTED = 0, /* the proof is valid for this header, version and difficulty */
  VERIFY_REJECTED = 1, /* the proof decoded and fails a rule or a check */
  VERIFY_ERROR = 2     /* bad arguments, undecodable bytes, unknown version, internal fault */
} VerifyStatus;

/* Certificate versions the verifier knows. Mixture-of-experts proofs need V2 or later; V3
 * binds the matrix dimensions into the noise seeds. */
typedef enum CertificateVersion {
  CERTIFICATE_V1 = 1,
  CERTIFICATE_V2 = 2,
  CERTIFICATE_V3 = 3
} CertificateVersion;

/* Size of the message buffer the caller passes: up to 127 bytes of text and a NUL. */
#define TVX_VERIFY_MESSAGE_LEN 128
/* Largest accepted proof: 64 MiB. */
#define TVX_VERIFY_MAX_PROOF_LEN 67108864u

/* Verifies one serialized PlainProof (current layout, or the legacy V1 layout).
 *
 * Returns: a VerifyStatus value (0 accepted, 1 rejected, 2 error).
 * In:  header         the block's header record; must not be NULL.
 *      proof          the serialized proof; must not be NULL.
 *      proof_len      its length in bytes, 1 to TVX_VERIFY_MAX_PROOF_LEN.
 *      cert_version   the certificate version the block requires (1, 2 or 3).
 *      bits_override  0: the difficulty check uses header->bits; otherwise this compact target
 *                     replaces it (the job key still uses header->bits).
 * Out: message        NULL, or a buffer of at least TVX_VERIFY_MESSAGE_LEN bytes that receives
 *                     the NUL-terminated UTF-8 message ("" on acceptance), cut at 127 bytes on
 *                     a character boundary.
 * Neither header nor proof is retained after the call. */
uint32_t verify_plain_proof_ffi(const BlockHeaderParams* header, const uint8_t* proof,
                                size_t proof_len, uint32_t cert_version, uint32_t bits_override,
                                char* message);

#ifdef __cplusplus
}
#endif

#endif /* TVX_PROOF_VERIFY_H */
