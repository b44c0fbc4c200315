#pragma once
// The proof records and their views, and which of a proof's membership proofs a byte extraction
// reads.

#include <cstdint>

#include "verify/proof_view.h"

namespace tvx {

// The membership proof a byte extraction reads.
enum class ProofSource : uint8_t { A = 0, B = 1, Routing = 2 };

}  // namespace tvx
