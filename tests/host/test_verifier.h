#pragma once
// The verifier library under test, loaded once as a host loads it.

#include "host/loaded_verifier.h"

namespace tvx::test {

const builder::LoadedVerifier& verifier();

}  // namespace tvx::test
