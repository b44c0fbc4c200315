// Field edits of genuine proofs (proof_edits.h), encoded and verified through the shared
// library. Beyond the checks every answer gets: an unchanged seed is accepted; an accepted
// proof reads as its seed, under the seed's header: the dimensions, the tile's rows, the
// roots, the opened chunks with their numbers, the siblings with their ranges, and the expert,
// its segment's start and the tile's positions in it are the same (a change of any of them
// must miss a commitment or a rule; dimensions only as far as the opened paths see them); and
// a proof whose bytes were not edited decodes back to exactly the edited record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "answer_checks.h"
#include "proof_edits.h"
#include "seed_proofs.h"
#include "core/fault.h"
#include "core/sibling_order.h"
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

// What the verifier reads of a membership proof: the declared chunk count, the root, the
// opened chunks of the stream paired with their numbers (of the first min(#leaves,
// #leaf_indices) pairs, in any order), and the siblings paired with the byte ranges that every
// leaf index names in canonical order (surplus siblings are ignored, and so are ranges that
// start past the stream; no ranges without siblings or leaf indices). An edit that keeps all
// of these changes nothing read.
struct OpeningRead {
  uint64_t num_leaves = 0;
  tvx::b3::Bytes32 root{};
  std::vector<std::pair<uint64_t, tvx::Chunk>> used;
  std::vector<std::tuple<uint64_t, uint64_t, tvx::b3::Bytes32>> mapped;  // start, end, value
  bool faults = false;  // a sibling range past 2^64: the verifier stops there

  bool operator==(const OpeningRead&) const = default;
};

OpeningRead opening_read(const tvx::MerkleProof& p, uint64_t stream_bytes) {
  OpeningRead r{.num_leaves = p.num_leaves, .root = p.root};
  const uint64_t chunks = (stream_bytes + tvx::b3::kChunkLen - 1) / tvx::b3::kChunkLen;
  for (std::size_t i = 0; i < std::min(p.leaves.size(), p.leaf_indices.size()); ++i) {
    // A chunk past the stream holds no byte that is hashed or cut into strips.
    if (p.leaf_indices[i] < chunks) r.used.emplace_back(p.leaf_indices[i], p.leaves[i]);
  }
  std::sort(r.used.begin(), r.used.end());
  // No map without leaf indices or siblings.
  if (p.leaf_indices.empty() || p.siblings.empty()) return r;
  try {
    const std::vector<tvx::SiblingPosition> positions = tvx::sibling_positions(
        p.leaf_indices, chunks, chunks * tvx::b3::kChunkLen, p.siblings.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // A range that starts past the stream is never asked for.
      if (positions[i].start >= chunks * tvx::b3::kChunkLen) continue;
      r.mapped.emplace_back(positions[i].start, positions[i].end, p.siblings[i]);
    }
  } catch (const tvx::InternalFault&) {
    r.faults = true;
  }
  return r;
}

// Where the tile's expert's routing entries start, which places the tile's rows in the table;
// none when its offsets are missing. The end offsets enter the rules and the noise only: the
// segment must hold the tile's positions, and the easy target does not judge the noise.
std::optional<uint32_t> segment_start(const tvx::MoEProofParams& moe) {
  const std::vector<uint32_t>& ends = moe.routing_end_offsets;
  if (moe.expert_idx >= ends.size()) return std::nullopt;
  return moe.expert_idx == 0 ? 0 : ends[moe.expert_idx - 1];
}

// What an opening's paths read whatever its stream's length: the root, the opened chunks with
// their numbers, and the sibling values in canonical order.
bool same_paths(const OpeningRead& a, const OpeningRead& b) {
  const auto values = [](const OpeningRead& r) {
    std::vector<tvx::b3::Bytes32> out;
    for (const auto& range : r.mapped) out.push_back(std::get<2>(range));
    return out;
  };
  return a.root == b.root && a.used == b.used && a.faults == b.faults && values(a) == values(b);
}

// The first part in which an edited proof reads differently from its seed, or null. The
// dimensions bind only the leaf counts and the shapes of the opened paths: rows gained or lost
// beside the opened chunks, under a sibling the proof gives whole, leave every path as it was.
// A proof of other dimensions must hold leaf counts of its own dimensions and read the seed's
// paths through its own streams; otherwise both streams have the seed's lengths.
const char* changed_part(const tvx::PlainProof& p, const tvx::PlainProof& seed) {
  const bool resized = p.m != seed.m || p.n != seed.n;
  const auto opening_changed = [&](const tvx::MerkleProof& edited, uint64_t edited_bytes,
                                   const tvx::MerkleProof& original, uint64_t seed_bytes) {
    if (!resized) return opening_read(edited, seed_bytes) != opening_read(original, seed_bytes);
    const uint64_t chunks = (edited_bytes + tvx::b3::kChunkLen - 1) / tvx::b3::kChunkLen;
    return edited.num_leaves != chunks ||
           !same_paths(opening_read(edited, edited_bytes), opening_read(original, seed_bytes));
  };
  if (p.k != seed.k || p.noise_rank != seed.noise_rank) return "k, noise rank";
  if (p.a_proof.row_indices != seed.a_proof.row_indices) return "A rows";
  if (p.bt_proof.row_indices != seed.bt_proof.row_indices) return "B^T rows";
  if (p.moe.has_value() != seed.moe.has_value()) return "mixture-of-experts data";
  if (p.moe) {
    const tvx::MoEProofParams &e = *p.moe, &g = *seed.moe;
    if (e.e != g.e || e.top_k != g.top_k || e.expert_idx != g.expert_idx ||
        e.a_inner_indices != g.a_inner_indices || segment_start(e) != segment_start(g)) {
      return "mixture-of-experts parameters";
    }
    if (opening_changed(e.routing_proof, p.m * e.top_k * 4, g.routing_proof,
                        seed.m * g.top_k * 4)) {
      return "routing membership proof";
    }
  }
  const uint64_t experts = seed.moe ? seed.moe->e : 1;
  if (p.a_proof.merkle_proof.root != seed.a_proof.merkle_proof.root) return "A commitment";
  if (p.bt_proof.merkle_proof.root != seed.bt_proof.merkle_proof.root) return "B^T commitment";
  if (opening_changed(p.a_proof.merkle_proof, p.m * p.k, seed.a_proof.merkle_proof,
                      seed.m * seed.k)) {
    return "A membership proof";
  }
  if (opening_changed(p.bt_proof.merkle_proof, p.n * experts * p.k, seed.bt_proof.merkle_proof,
                      seed.n * experts * seed.k)) {
    return "B^T membership proof";
  }
  return nullptr;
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
  if (answer.status == VERIFY_ACCEPTED) {
    const BlockHeaderParams seed_header = tvx::fuzz::seed_header();
    if (std::memcmp(&call.header, &seed_header, sizeof call.header) != 0) {
      tvx::fuzz::property_failed("accepted under a changed header");
    }
    tvx::PlainProof seen = call.proof;
    if (call.bytes_edited) {
      tvx::Result<tvx::PlainProof> decoded = tvx::decode_plain_proof(call.bytes);
      if (!decoded) tvx::fuzz::property_failed("accepted bytes that do not decode");
      seen = std::move(*decoded);
    }
    const char* changed = changed_part(seen, decoded_seeds()[call.seed]);
    if (changed != nullptr) tvx::fuzz::property_failed("accepted with a changed part", changed);
  }
  if (!call.bytes_edited) {
    const tvx::Result<tvx::PlainProof> decoded = tvx::decode_plain_proof(call.bytes);
    if (!decoded || !(*decoded == call.proof)) {
      tvx::fuzz::property_failed("an encoded proof does not decode to itself");
    }
  }
  return 0;
}
