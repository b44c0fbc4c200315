/*
 * Serializes a proof into one flat byte buffer. Integers are little-endian at fixed widths,
 * variable-length lists carry a u64 count in front, and fields go out in a fixed order with no
 * tags, so a reader depends on that order exactly. The layout only decides whether
 * mixture-of-experts data may follow the common part.
 */
#include "builder/proof_writer.h"

#include <span>

namespace tvx::builder {

namespace {

class WireWriter {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void u64(uint64_t v) { le(v, 8); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

  void merkle_proof(const MerkleProof& p) {
    u64(p.leaves.size());
    for (const Chunk& leaf : p.leaves) {
      u64(leaf.size());
      bytes(leaf);
    }
    u64s(p.leaf_indices);
    u64(p.num_leaves);
    // Written without a length, unlike each leaf above, so the reader must know its size.
    bytes(p.root);
    u64(p.siblings.size());
    for (const b3::Bytes32& s : p.siblings) bytes(s);
  }

  void matrix_proof(const MatrixMerkleProof& p) {
    merkle_proof(p.merkle_proof);
    u64s(p.row_indices);
  }

  void moe(const MoEProofParams& p) {
    u64(p.e);
    u64(p.top_k);
    u16(p.expert_idx);
    u64(p.routing_end_offsets.size());
    for (uint32_t v : p.routing_end_offsets) u32(v);
    u64s(p.a_inner_indices);
    merkle_proof(p.routing_proof);
  }

  // Callable only on an rvalue, since it moves the buffer out and ends the writer's use.
  std::vector<uint8_t> take() && { return std::move(out_); }

 private:
  void le(uint64_t v, int width) {
    // Lowest byte first: 0x0102 at width 2 becomes 02 01, whatever the host's byte order.
    for (int i = 0; i < width; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  void u64s(const std::vector<uint64_t>& list) {
    u64(list.size());
    for (uint64_t v : list) u64(v);
  }

  std::vector<uint8_t> out_;
};

}  // namespace

Result<std::vector<uint8_t>> write_plain_proof(const PlainProof& proof, ProofLayout layout) {
  if (layout == ProofLayout::kLegacyV1 && proof.moe) {
    return Error("the legacy V1 layout cannot carry mixture-of-experts data");
  }
  WireWriter w;
  w.u64(proof.m);
  w.u64(proof.n);
  w.u64(proof.k);
  w.u64(proof.noise_rank);
  w.matrix_proof(proof.a_proof);
  w.matrix_proof(proof.bt_proof);
  // The presence byte is written even without the data; V1 ends after bt_proof.
  if (layout == ProofLayout::kCurrent) {
    w.u8(proof.moe ? 1 : 0);
    if (proof.moe) w.moe(*proof.moe);
  }
  return std::move(w).take();
}

}  // namespace tvx::builder
