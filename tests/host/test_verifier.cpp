/*
 * Opens the verifier library on first use and shares it afterwards.
 */
#include "test_verifier.h"

namespace tvx::test {

const host::LoadedVerifier& verifier() {
  static const host::LoadedVerifier v = host::LoadedVerifier::must_open(TVX_PROOF_VERIFY_LIBRARY);
  return v;
}

}  // namespace tvx::test
