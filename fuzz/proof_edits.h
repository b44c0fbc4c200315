#pragma once
// The structure-aware fuzz input: a script of field edits applied to one of the genuine seed
// proofs, which is then encoded and verified. Every byte string is a valid script (reads past
// its end give zeros), so libFuzzer's byte mutators turn into field mutations: a flipped
// opcode picks another field, a changed operand another value. Mutations start from proofs
// that are accepted, so they reach every stage of the pipeline, not just the decoder.
//
// Script: [seed] [options] then edits [op] [operands...] until the script ends.
//   options bits 0-1  certificate version 1, 2, 3, or an unknown one (0 or 4..255, next byte)
//           bit 2     legacy V1 layout (when the proof carries no MoE data)
//           bit 3     no bits_override (the header's real difficulty decides)
//           bit 4     one header byte changed (position, xor)

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tvx/proof_verify.h"
#include "verify/proof_source.h"

namespace tvx::fuzz {

struct EditedCall {
  std::size_t seed = 0;  // which of the seeds the edits started from
  BlockHeaderParams header{};
  PlainProof proof;            // after the field edits
  std::vector<uint8_t> bytes;  // its encoding, after the byte-level edits
  bool bytes_edited = false;
  uint32_t cert_version = 1;
  uint32_t bits_override = 0;
  bool genuine = false;  // the seed unchanged, a version it is valid for, the easy target
};

// Applies `script` to one of `seeds` (decoded seed proofs, at least one).
EditedCall apply_edits(std::span<const uint8_t> script, std::span<const PlainProof> seeds,
                       const BlockHeaderParams& header);

}  // namespace tvx::fuzz
