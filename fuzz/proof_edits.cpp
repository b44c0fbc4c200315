/*
 * Turns a byte script into an edited proof and the call to verify it with. Script hands out
 * operands; apply_edits copies a seed, then loops over opcodes that dispatch to the edit helpers.
 * These share one cursor, so an edit that takes more operands shifts the meaning of the bytes
 * after it. Field edits act on the decoded proof, while byte patches are queued until it is
 * encoded.
 */
#include "proof_edits.h"

#include <algorithm>
#include <utility>

#include "proof_writer.h"
#include "seed_proofs.h"

namespace tvx::fuzz {

namespace {

// Sequential reader over bytes it does not own, so the span must outlive it. Reads never fail:
// once the input is used up, each further read yields 0 and the position stays put.
class Script {
 public:
  explicit Script(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return pos_ >= bytes_.size(); }
  uint8_t u8() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  uint16_t u16() { return uint16_t(u8() | u8() << 8); }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(u8()) << (8 * i);
    return v;
  }
  // A position in a list of `size` elements (0 for an empty list).
  std::size_t index(std::size_t size) { return size == 0 ? 0 : u16() % size; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Values at the edges the checks care about: widths, the rules' limits, chunk sizes.
constexpr uint64_t kInteresting[] = {0,
                                     1,
                                     2,
                                     16,
                                     31,
                                     32,
                                     63,
                                     64,
                                     1023,
                                     1024,
                                     1025,
                                     65535,
                                     65536,
                                     uint64_t(1) << 24,
                                     (uint64_t(1) << 24) + 1,
                                     uint64_t(1) << 31,
                                     0xFFFFFFFF,
                                     uint64_t(1) << 32,
                                     uint64_t(1) << 40,
                                     uint64_t(1) << 54,
                                     uint64_t(1) << 63,
                                     ~uint64_t(0)};

// One byte selects a small step, a scaling, an edge value or a fresh number. Arithmetic wraps
// modulo 2^64, so 0 under case 1 becomes 2^64 - 1; an exhausted script reads selector 0 and adds
// 1. Callers with narrower fields truncate the result themselves.
uint64_t edit_number(uint64_t v, Script& in) {
  switch (in.u8() % 8) {
    case 0: return v + 1;
    case 1: return v - 1;
    case 2: return v + in.u8();
    case 3: return v - in.u8();
    case 4: return kInteresting[in.u8() % std::size(kInteresting)];
    case 5: return v * 2;
    case 6: return v / 2;
    default: return in.u64();
  }
}

template <class T>
void remove_at(std::vector<T>& list, std::size_t i) {
  if (i < list.size()) list.erase(list.begin() + std::ptrdiff_t(i));
}

// The copy goes in front of the original, so the two are neighbours. Passing an element of the
// same vector is allowed: insert must cope with an argument that aliases its own storage.
template <class T>
void duplicate_at(std::vector<T>& list, std::size_t i) {
  if (i < list.size()) list.insert(list.begin() + std::ptrdiff_t(i), list[i]);
}

template <class T>
void swap_at(std::vector<T>& list, std::size_t i, std::size_t j) {
  if (i < list.size() && j < list.size()) std::swap(list[i], list[j]);
}

// Without MoE data the third choice falls back to the A proof, so every selector yields a target.
MerkleProof& merkle_of(PlainProof& p, uint8_t which) {
  switch (which % 3) {
    case 0: return p.a_proof.merkle_proof;
    case 1: return p.bt_proof.merkle_proof;
    default: return p.moe ? p.moe->routing_proof : p.a_proof.merkle_proof;
  }
}

std::vector<uint64_t>& rows_of(PlainProof& p, uint8_t which) {
  switch (which % 3) {
    case 0: return p.a_proof.row_indices;
    case 1: return p.bt_proof.row_indices;
    default: return p.moe ? p.moe->a_inner_indices : p.a_proof.row_indices;
  }
}

// Mixture-of-experts data around the proof's tile: e experts with even segments, the tile's
// rows as positions in the chosen expert's segment, and a routing proof that opens chunk 0.
MoEProofParams moe_around(const PlainProof& p, Script& in) {
  MoEProofParams moe;
  moe.e = 1 + in.u8() % 4;
  moe.top_k = 1 + in.u8() % 2;
  moe.expert_idx = uint16_t(in.u8() % moe.e);
  const uint64_t entries = p.m * moe.top_k;
  for (uint64_t x = 0; x < moe.e; ++x) {
    // Cumulative ends, rounded down: 8 entries over 3 experts end at 2, 5 and 8.
    moe.routing_end_offsets.push_back(uint32_t(entries * (x + 1) / moe.e));
  }
  for (uint64_t i = 0; i < p.a_proof.row_indices.size(); ++i) moe.a_inner_indices.push_back(i);
  MerkleProof& routing = moe.routing_proof;
  routing.num_leaves = (entries * 4 + b3::kChunkLen - 1) / b3::kChunkLen;
  Chunk table{};
  // Writes each row as a little-endian 32-bit entry: row 258 becomes 02 01 00 00. The bound stops
  // before an entry that would run past the chunk.
  for (std::size_t i = 0; i < p.a_proof.row_indices.size() && 4 * i + 4 <= table.size(); ++i) {
    const uint64_t row = p.a_proof.row_indices[i];
    for (int b = 0; b < 4; ++b) table[4 * i + b] = uint8_t(row >> (8 * b));
  }
  routing.leaves = {table};
  routing.leaf_indices = {0};
  return moe;
}

void edit_moe(MoEProofParams& moe, Script& in) {
  switch (in.u8() % 7) {
    case 0: moe.e = edit_number(moe.e, in); break;
    case 1: moe.top_k = edit_number(moe.top_k, in); break;
    case 2: moe.expert_idx = uint16_t(edit_number(moe.expert_idx, in)); break;
    case 3: {
      auto& offsets = moe.routing_end_offsets;
      if (!offsets.empty()) {
        uint32_t& v = offsets[in.index(offsets.size())];
        v = uint32_t(edit_number(v, in));
      }
      break;
    }
    case 4: remove_at(moe.routing_end_offsets, in.index(moe.routing_end_offsets.size())); break;
    case 5: moe.routing_end_offsets.push_back(uint32_t(in.u64())); break;
    default: {
      auto& inner = moe.a_inner_indices;
      if (!inner.empty()) {
        uint64_t& v = inner[in.index(inner.size())];
        v = edit_number(v, in);
      }
    }
  }
}

// Leaves and their indices are edited separately, so the lists can end up with different lengths
// or a chunk paired with another's number. Ops that need an element do nothing on an empty list.
void edit_merkle(MerkleProof& proof, uint8_t op, Script& in) {
  switch (op) {
    case 0: proof.num_leaves = edit_number(proof.num_leaves, in); break;
    // Setting the low bit keeps the mask nonzero, so the byte surely changes even when a 0 is
    // read.
    case 1: proof.root[in.u8() % 32] ^= in.u8() | 1; break;
    case 2:
      if (!proof.leaves.empty()) {
        Chunk& leaf = proof.leaves[in.index(proof.leaves.size())];
        leaf[in.u16() % leaf.size()] ^= in.u8() | 1;
      }
      break;
    case 3: remove_at(proof.leaves, in.index(proof.leaves.size())); break;
    case 4: duplicate_at(proof.leaves, in.index(proof.leaves.size())); break;
    case 5: swap_at(proof.leaves, in.index(proof.leaves.size()), in.index(proof.leaves.size())); break;
    case 6:
      if (!proof.leaf_indices.empty()) {
        uint64_t& v = proof.leaf_indices[in.index(proof.leaf_indices.size())];
        v = edit_number(v, in);
      }
      break;
    case 7: remove_at(proof.leaf_indices, in.index(proof.leaf_indices.size())); break;
    case 8:
      proof.leaf_indices.push_back(
          edit_number(proof.leaf_indices.empty() ? 0 : proof.leaf_indices.back(), in));
      break;
    case 9:
      if (!proof.siblings.empty()) {
        proof.siblings[in.index(proof.siblings.size())][in.u8() % 32] ^= in.u8() | 1;
      }
      break;
    case 10: remove_at(proof.siblings, in.index(proof.siblings.size())); break;
    case 11: duplicate_at(proof.siblings, in.index(proof.siblings.size())); break;
    default:
      swap_at(proof.siblings, in.index(proof.siblings.size()), in.index(proof.siblings.size()));
  }
}

// Number of cases in edit_merkle, its default being op 12. A new case needs this raised, or the
// modulo in apply_edits never selects it.
constexpr uint8_t kMerkleOps = 13;

void edit_rows(std::vector<uint64_t>& rows, uint8_t op, Script& in) {
  switch (op) {
    case 0:
      if (!rows.empty()) {
        uint64_t& v = rows[in.index(rows.size())];
        v = edit_number(v, in);
      }
      break;
    case 1: remove_at(rows, in.index(rows.size())); break;
    case 2: rows.push_back(edit_number(rows.empty() ? 0 : rows.back(), in)); break;
    default: {
      // Editing 0 gives one shift for all rows, which keeps their spacing. Selector 1 gives 2^64 -
      // 1, which by wrapping moves each row down by one; doubling or halving gives 0 and leaves
      // them alone.
      const uint64_t delta = edit_number(0, in);
      for (uint64_t& v : rows) v += delta;
    }
  }
}

constexpr uint8_t kRowOps = 4;

// Byte-level changes of the encoding, applied after it is written.
struct WirePatch {
  enum Kind : uint8_t { kOverwrite, kAppend, kTruncate } kind;
  uint32_t position;
  uint64_t value;
};

void apply_patch(std::vector<uint8_t>& bytes, const WirePatch& patch) {
  switch (patch.kind) {
    case WirePatch::kOverwrite:
      // A u64 at any position: a list count, a length, a dimension, a tag and what follows.
      for (std::size_t i = 0; i < 8 && !bytes.empty(); ++i) {
        // Wraps round the end and keeps the size: in 10 bytes, position 8 writes bytes 8 and 9,
        // then 0 to 5.
        bytes[(patch.position + i) % bytes.size()] = uint8_t(patch.value >> (8 * i));
      }
      break;
    case WirePatch::kAppend:
      // One to sixteen bytes, taken from the value over and over.
      for (uint32_t i = 0; i <= patch.position % 16; ++i) {
        bytes.push_back(uint8_t(patch.value >> (8 * (i % 8))));
      }
      break;
    case WirePatch::kTruncate:
      // Drops 1 to 64 bytes, 7 for position 70, capped at the size so that the subtraction cannot
      // underflow and a short encoding just becomes empty.
      bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), 1 + patch.position % 64));
      break;
  }
}

}  // namespace

EditedCall apply_edits(std::span<const uint8_t> script, std::span<const PlainProof> seeds,
                       const BlockHeaderParams& header) {
  Script in(script);
  EditedCall call;
  call.seed = in.u8() % seeds.size();
  PlainProof proof = seeds[call.seed];
  const bool moe_seed = proof.moe.has_value();
  call.header = header;

  const uint8_t options = in.u8();
  switch (options & 3) {
    case 0: call.cert_version = 1; break;
    case 1: call.cert_version = 2; break;
    case 2: call.cert_version = 3; break;
    default: {
      const uint8_t v = in.u8();
      call.cert_version = v < 4 ? 0 : v;
    }
  }
  const bool legacy_layout = options & 4;
  call.bits_override = (options & 8) ? 0 : kEasyBits;
  bool changed = false;
  if (options & 16) {
    auto* bytes = reinterpret_cast<uint8_t*>(&call.header);
    bytes[in.u8() % sizeof(call.header)] ^= in.u8() | 1;
    changed = true;
  }

  std::vector<WirePatch> patches;
  // Each pass consumes at least the opcode, so the loop ends. An opcode at the very end still
  // runs, with zero operands: a lone final 0 adds 1 to m.
  while (!in.done()) {
    changed = true;
    const uint8_t op = in.u8();
    switch (op % 8) {
      case 0: {
        uint64_t* dims[] = {&proof.m, &proof.n, &proof.k, &proof.noise_rank};
        uint64_t& v = *dims[in.u8() % 4];
        v = edit_number(v, in);
        break;
      }
      case 1:
      case 2:
      case 3: {
        const uint8_t which = in.u8();
        edit_merkle(merkle_of(proof, which), in.u8() % kMerkleOps, in);
        break;
      }
      case 4: {
        const uint8_t which = in.u8();
        edit_rows(rows_of(proof, which), in.u8() % kRowOps, in);
        break;
      }
      case 5:
        // The opcode's high bit picks removal over editing: 0x85 drops the data, 0x05 edits it.
        // With no data present, both build some from the proof as edited so far.
        if (proof.moe && (op & 0x80)) {
          proof.moe.reset();
        } else if (proof.moe) {
          edit_moe(*proof.moe, in);
        } else {
          proof.moe = moe_around(proof, in);
        }
        break;
      default: {
        const auto kind = WirePatch::Kind(in.u8() % 3);
        const uint32_t position = in.u16() | uint32_t(in.u8()) << 16;
        // Held back because the encoding does not exist yet; field edits later in the script still
        // take effect first.
        patches.push_back({kind, position, in.u64()});
      }
    }
  }

  // Tests the data after the edits, so an MoE seed stripped of it can take the V1 layout too.
  call.bytes =
      legacy_layout && !proof.moe ? test::encode_proof_v1(proof) : test::encode_proof(proof);
  for (const WirePatch& patch : patches) apply_patch(call.bytes, patch);
  call.bytes_edited = !patches.empty();
  call.proof = std::move(proof);
  // An edit sets changed even if it leaves the values as they were, so genuine can be false for an
  // identical proof but not true for an altered one. MoE seeds are excluded under version 1, where
  // the verifier's gate rejects them.
  call.genuine = !changed && call.bits_override == kEasyBits && call.cert_version >= 1 &&
                 call.cert_version <= 3 && !(moe_seed && call.cert_version == 1);
  return call;
}

}  // namespace tvx::fuzz
