#pragma once
// Little-endian wire fields appended one after another: the pieces a PlainProof is written
// from, also used on their own to craft inputs no PlainProof record can express.

#include <cstdint>
#include <span>
#include <vector>

#include "core/plain_proof.h"

namespace tvx::host {

class WireWriter {
 public:
  WireWriter& u8(uint8_t v);
  WireWriter& u16(uint16_t v);
  WireWriter& u32(uint32_t v);
  WireWriter& u64(uint64_t v);
  WireWriter& raw(std::span<const uint8_t> bytes);
  // Each list is led by its u64 count and each leaf by its u64 length.
  WireWriter& merkle_proof(const MerkleProof& proof);
  WireWriter& matrix_proof(const MatrixMerkleProof& proof);
  WireWriter& moe(const MoEProofParams& moe);

  std::vector<uint8_t> bytes;

 private:
  WireWriter& le(uint64_t v, int width);
  WireWriter& u64s(std::span<const uint64_t> list);
};

}  // namespace tvx::host
