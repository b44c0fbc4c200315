#pragma once
// The wire form of a PlainProof: little-endian integers without alignment, every list led by
// its u64 count, every leaf by its u64 length, the optional MoE record by a tag byte.

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/plain_proof.h"

namespace tvx::host {

enum class ProofLayout : uint8_t {
  kCurrent,   // ends with the MoE tag byte (0 absent, 1 present and the record)
  kLegacyV1,  // the same without the tag byte; cannot carry MoE data
};

// The bytes of `proof` in `layout`. Writes whatever the record holds, consistent or not; the
// only error is MoE data in the legacy layout.
Result<std::vector<uint8_t>> write_plain_proof(const PlainProof& proof, ProofLayout layout);

}  // namespace tvx::host
