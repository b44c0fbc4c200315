#pragma once
// The verifier library under test, loaded once as a host loads it.

#include "host/loaded_verifier.h"

namespace tvx::test {

const host::LoadedVerifier& verifier();

}  // namespace tvx::test
