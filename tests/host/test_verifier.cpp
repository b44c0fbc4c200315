#include "test_verifier.h"

#include <stdexcept>

namespace tvx::test {

const builder::LoadedVerifier& verifier() {
  static const builder::LoadedVerifier v = [] {
    auto opened = builder::LoadedVerifier::open(TVX_PROOF_VERIFY_LIBRARY);
    if (!opened) throw std::runtime_error(opened.error().message());
    return *opened;
  }();
  return v;
}

}  // namespace tvx::test
