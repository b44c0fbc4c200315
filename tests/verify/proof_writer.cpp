#include "proof_writer.h"

#include <stdexcept>

#include "host/proof_writer.h"

namespace tvx::test {
namespace {

std::vector<uint8_t> written(const PlainProof& proof, builder::ProofLayout layout) {
  auto bytes = builder::write_plain_proof(proof, layout);
  if (!bytes) throw std::invalid_argument(bytes.error().message());
  return std::move(*bytes);
}

}  // namespace

std::vector<uint8_t> encode_proof(const PlainProof& proof) {
  return written(proof, builder::ProofLayout::kCurrent);
}

std::vector<uint8_t> encode_proof_v1(const PlainProof& proof) {
  PlainProof without_moe = proof;
  without_moe.moe.reset();
  return written(without_moe, builder::ProofLayout::kLegacyV1);
}

}  // namespace tvx::test
