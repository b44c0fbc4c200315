/*
 * Writes the four dimensions, the A proof and the B^T proof in that fixed order, then the MoE tag
 * and record if the layout has them, after refusing a combination the layout cannot hold.
 */
#include "host/proof_writer.h"

#include "host/wire_writer.h"

namespace tvx::host {

Result<std::vector<uint8_t>> write_plain_proof(const PlainProof& proof, ProofLayout layout) {
  if (layout == ProofLayout::kLegacyV1 && proof.moe) {
    return Error("the legacy V1 layout cannot carry mixture-of-experts data");
  }
  WireWriter w;
  w.u64(proof.m).u64(proof.n).u64(proof.k).u64(proof.noise_rank);
  w.matrix_proof(proof.a_proof).matrix_proof(proof.bt_proof);
  if (layout == ProofLayout::kCurrent) {
    w.u8(proof.moe ? 1 : 0);
    if (proof.moe) w.moe(*proof.moe);
  }
  // The bytes are a member of a local, so without the move they would be copied.
  return std::move(w.bytes);
}

}  // namespace tvx::host
