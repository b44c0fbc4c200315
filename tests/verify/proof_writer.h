#pragma once
// The builder's PlainProof writer for test inputs, and its wire writer for crafting the broken
// ones.

#include <cstdint>
#include <vector>

#include "host/wire_writer.h"
#include "verify/proof_source.h"

namespace tvx::test {

using host::WireWriter;

// The current layout (with the `moe` tag byte).
std::vector<uint8_t> encode_proof(const PlainProof& proof);
// The legacy V1 layout: fields 1 to 6 only, so a `moe` record is left out.
std::vector<uint8_t> encode_proof_v1(const PlainProof& proof);

}  // namespace tvx::test
