#pragma once
// A small PlainProof encoder for building test inputs, and a byte writer for crafting the broken
// ones.

#include <cstdint>
#include <span>
#include <vector>

#include "verify/plain_proof.h"

namespace tvx::test {

class WireWriter {
 public:
  WireWriter& u8(uint8_t v);
  WireWriter& u16(uint16_t v);
  WireWriter& u32(uint32_t v);
  WireWriter& u64(uint64_t v);
  WireWriter& raw(std::span<const uint8_t> bytes);
  WireWriter& merkle_proof(const MerkleProof& proof);
  WireWriter& matrix_proof(const MatrixMerkleProof& proof);
  WireWriter& moe(const MoEProofParams& moe);

  std::vector<uint8_t> bytes;
};

// The current layout (with the `moe` tag byte).
std::vector<uint8_t> encode_proof(const PlainProof& proof);
// The legacy V1 layout: fields 1 to 6 only; the proof must not carry `moe`.
std::vector<uint8_t> encode_proof_v1(const PlainProof& proof);

}  // namespace tvx::test
