// Field edits of genuine proofs (proof_edits.h), encoded and verified through the shared
// library. Beyond the checks every answer gets: an unchanged seed is accepted, and a proof
// whose bytes were not edited decodes back to exactly the edited record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "answer_checks.h"
#include "proof_edits.h"
#include "seed_proofs.h"
#include "verify/proof_decoding.h"

namespace {

const std::vector<tvx::PlainProof>& decoded_seeds() {
  static const std::vector<tvx::PlainProof> seeds = [] {
    std::vector<tvx::PlainProof> out;
    for (const tvx::fuzz::SeedProof& seed : tvx::fuzz::seed_proofs()) {
      tvx::Result<tvx::PlainProof> proof = tvx::decode_plain_proof(seed.bytes);
      if (!proof) tvx::fuzz::property_failed("seed does not decode", seed.name);
      out.push_back(std::move(*proof));
    }
    return out;
  }();
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decoded_seeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const tvx::fuzz::EditedCall call =
      tvx::fuzz::apply_edits(std::span(data, size), decoded_seeds(), tvx::fuzz::seed_header());
  const tvx::fuzz::Answer answer =
      tvx::fuzz::verify_checked(call.header, call.bytes, call.cert_version, call.bits_override);
  if (call.genuine && answer.status != VERIFY_ACCEPTED) {
    tvx::fuzz::property_failed("an unchanged seed is not accepted", answer.message);
  }
  if (!call.bytes_edited) {
    const tvx::Result<tvx::PlainProof> decoded = tvx::decode_plain_proof(call.bytes);
    if (!decoded || !(*decoded == call.proof)) {
      tvx::fuzz::property_failed("an encoded proof does not decode to itself");
    }
  }
  return 0;
}
