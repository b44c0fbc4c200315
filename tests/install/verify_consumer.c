/* Links the installed verifier and asks it about an empty proof: an answer, not a crash. */
#include <stdio.h>
#include <tvx/proof_verify.h>

int main(void) {
  BlockHeaderParams header = {0};
  char message[TVX_VERIFY_MESSAGE_LEN];
  uint32_t status = verify_plain_proof_ffi(&header, NULL, 0, 1, 0, message);
  printf("version %s, status %u, message \"%s\"\n", TVX_PROOF_VERIFY_VERSION_STRING,
         (unsigned)status, message);
  return status == VERIFY_ACCEPTED;
}
