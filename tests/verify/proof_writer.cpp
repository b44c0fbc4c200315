/*
 * Encodes proofs for tests through the host writer, turning a refused proof into a thrown
 * std::invalid_argument so that callers get plain bytes.
 */
#include "proof_writer.h"

#include <stdexcept>

#include "host/proof_writer.h"

namespace tvx::test {
namespace {

std::vector<uint8_t> written(const PlainProof& proof, host::ProofLayout layout) {
  auto bytes = host::write_plain_proof(proof, layout);
  if (!bytes) throw std::invalid_argument(bytes.error().message());
  return std::move(*bytes);
}

}  // namespace

std::vector<uint8_t> encode_proof(const PlainProof& proof) {
  return written(proof, host::ProofLayout::kCurrent);
}

std::vector<uint8_t> encode_proof_v1(const PlainProof& proof) {
  // The record is dropped from a copy, leaving the caller's proof unchanged.
  PlainProof without_moe = proof;
  without_moe.moe.reset();
  return written(without_moe, host::ProofLayout::kLegacyV1);
}

}  // namespace tvx::test
