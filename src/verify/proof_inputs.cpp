/*
 * Turns the membership proofs of a decoded proof into what later steps read: row strips, 64-byte
 * blocks and chaining values. Each extraction opens a membership proof's chunks as an OpenedChunks
 * and addresses them by byte offset in the padded stream. extract_strips borrows bytes where the
 * leaves permit and copies them otherwise. load_blocks and resolve_cv_requests serve mixed lists
 * of requests, choosing the membership proof by source and opening its chunks at the first request
 * that needs them. Results keep the order of the input list, and the first failed extraction ends
 * the call with its error.
 */
#include "verify/proof_inputs.h"

#include <algorithm>
#include <optional>

#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/membership_proof.h"
#include "core/scratch_array.h"

namespace tvx {
namespace {

const char kRoutingWithoutMoE[] = "ProofSource::Routing requested on a non-MoE PlainProof";

uint64_t padded(uint64_t stream_len) { return checked_mul(leaf_count(stream_len), 1024); }

// The membership proof a source names, or none for routing without mixture of experts.
const MerkleProofView* proof_of(const ProofView& proof, ProofSource source) {
  switch (source) {
    case ProofSource::A: return &proof.a_proof.merkle_proof;
    case ProofSource::B: return &proof.bt_proof.merkle_proof;
    case ProofSource::Routing: return proof.moe ? &proof.moe->routing_proof : nullptr;
  }
  // Reached when the value is none of the three enumerators, for instance after a cast from a raw
  // integer.
  fault("unknown proof source");
}

// The bytes [offset, offset + length) where the leaves holding them are stored one after another
// in chunk order, each chunk opened once; otherwise none.
std::optional<std::span<const uint8_t>> in_place(const OpenedChunks& leaves, uint64_t offset,
                                                 uint64_t length) {
  // A zero length has no last byte: at offset 0 the subtraction below would wrap around. Such a
  // request takes the caller's copying path instead.
  if (length == 0) return std::nullopt;
  const uint64_t first = offset / b3::kChunkLen;
  // The last byte decides the last chunk, not the end offset. With 1024-byte chunks, offset 1000
  // and length 100 end at byte 1099, so chunks 0 and 1 are needed; offset 0 and length 1024 need
  // chunk 0 alone.
  const uint64_t last = (checked_add(offset, length) - 1) / b3::kChunkLen;
  const uint8_t* head = leaves.chunks_in_order(first, last);
  if (!head) return std::nullopt;
  return std::span(head + offset % b3::kChunkLen, length);
}

}  // namespace

StreamLengths padded_stream_lengths(const ProofView& proof) {
  StreamLengths lengths;
  lengths.a = padded(checked_mul(proof.m, proof.k));
  // With mixture of experts, B^T holds n rows for each of the e experts, so its stream is e times
  // as long; A keeps m rows either way.
  const uint64_t n_total = proof.moe ? checked_mul(proof.n, proof.moe->e) : proof.n;
  lengths.bt = padded(checked_mul(n_total, proof.k));
  if (proof.moe) lengths.routing = padded(checked_mul(checked_mul(proof.m, proof.moe->top_k), 4));
  return lengths;
}

uint64_t strip_capacity(const MatrixProofView& matrix) {
  const MerkleProofView& proof = matrix.merkle_proof;
  // A leaf counts when it has an index beside it, so the shorter list sets the number: 5 leaves
  // with 3 indices give 3 pairs, or 3072 bytes.
  const uint64_t pairs = std::min(proof.leaves.size(), proof.leaf_indices.size());
  uint64_t bytes;
  return __builtin_mul_overflow(pairs, b3::kChunkLen, &bytes) ? UINT64_MAX : bytes;
}

// Works on two lists: the rows as listed, which fix the output order, and a sorted copy without
// repeats, which gives each distinct row a slot in `cut`. For rows 7, 3, 7 the sorted copy is 3,
// 7, and the result is strip 7, strip 3, then an empty strip. Sorting keeps the search for repeats
// logarithmic per row.
Result<std::pmr::vector<Strip>> extract_strips(const MatrixProofView& matrix, uint64_t k,
                                               uint64_t prefix,
                                               std::pmr::memory_resource* memory) {
  const OpenedChunks leaves(matrix.merkle_proof, memory);
  ScratchArray<uint64_t, 256> rows(matrix.row_indices.size());
  std::copy(matrix.row_indices.begin(), matrix.row_indices.end(), rows.data());
  std::sort(rows.data(), rows.data() + rows.size());
  const std::span<const uint64_t> distinct = rows.span().first(
      std::size_t(std::unique(rows.data(), rows.data() + rows.size()) - rows.data()));
  ScratchArray<bool, 256> cut(distinct.size());
  std::fill_n(cut.data(), cut.size(), false);

  std::pmr::vector<Strip> strips(memory);
  strips.reserve(matrix.row_indices.size());
  for (uint64_t row : matrix.row_indices) {
    // The search finds the row itself, since `distinct` was built from this same list, so d is a
    // valid index into `cut`.
    const std::size_t d = std::lower_bound(distinct.begin(), distinct.end(), row) - distinct.begin();
    // Extracting a row again would give what its first extraction gave. Its later positions
    // stay empty: only a list of experts' A rows can repeat one, and such a list fails the
    // routing rules before any strip is read but through the Blake program, which reads a row
    // at its first position. A row named a million times is cut out once.
    if (cut[d]) {
      strips.emplace_back();
      continue;
    }
    // Rows lie k bytes apart in the stream although just `prefix` bytes of each are taken, so the
    // offset uses k.
    const uint64_t offset = checked_mul(row, k);
    if (const auto bytes = in_place(leaves, offset, prefix)) {
      strips.push_back(Strip::view_of(*bytes));
    } else {
      Strip strip;
      // The strip allocates its room when extract_with asks for a destination, so the bytes are
      // written straight into memory the strip owns. Moving the strip into the list afterwards
      // hands over that allocation without copying it.
      Status copied = leaves.extract_with(offset, prefix, [&](std::size_t n) {
        strip = Strip::with_room(n, memory);
        return strip.room().data();
      });
      if (!copied) return std::move(copied).error().context("Failed to extract strip");
      strips.push_back(std::move(strip));
    }
    cut[d] = true;
  }
  return strips;
}

Result<std::pmr::vector<std::array<uint8_t, 64>>> load_blocks(
    const ProofView& proof, std::span<const BlockRequest> requests,
    std::pmr::memory_resource* memory) {
  // One slot per ProofSource value, which is also the index; a new enumerator needs a larger array
  // here and in resolve_cv_requests.
  std::optional<OpenedChunks> leaves[3];
  std::pmr::vector<std::array<uint8_t, 64>> blocks(requests.size(), memory);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const BlockRequest& request = requests[i];
    const MerkleProofView* source = proof_of(proof, request.source);
    if (!source) return Error(kRoutingWithoutMoE);
    auto& opened = leaves[static_cast<uint8_t>(request.source)];
    if (!opened) opened.emplace(*source, memory);
    TVX_TRY(opened->extract_to(request.offset, blocks[i]));
  }
  return blocks;
}

// Looks each range up among the values its proof map already holds and hashes opened chunks just
// for those it lacks. The padded lengths must match the committed streams, because the maps are
// built from them.
Result<std::pmr::vector<b3::Bytes32>> resolve_cv_requests(const ProofView& proof,
                                                          std::span<const CvRequest> requests,
                                                          const b3::Bytes32& job_key,
                                                          std::pmr::memory_resource* memory) {
  const StreamLengths lengths = padded_stream_lengths(proof);
  const ProofMap a_map = proof_map(proof.a_proof.merkle_proof, lengths.a, memory);
  const ProofMap bt_map = proof_map(proof.bt_proof.merkle_proof, lengths.bt, memory);
  std::optional<ProofMap> routing_map;
  if (proof.moe) routing_map.emplace(proof_map(proof.moe->routing_proof, lengths.routing, memory));
  std::optional<OpenedChunks> leaves[3];

  std::pmr::vector<b3::Bytes32> values(memory);
  values.reserve(requests.size());
  for (const CvRequest& request : requests) {
    const MerkleProofView* source = proof_of(proof, request.source);
    // Must come before the map is chosen: routing_map is filled exactly when the proof has `moe`,
    // so this return keeps the dereference below from reading an empty optional.
    if (!source) return Error(kRoutingWithoutMoE);
    const ProofMap& map = request.source == ProofSource::A   ? a_map
                          : request.source == ProofSource::B ? bt_map
                                                             : *routing_map;
    if (const b3::Bytes32* known = map.find(request.start, request.end)) {
      values.push_back(*known);
      continue;
    }
    // Opened after the lookup has missed, so a source whose requests are all answered by its map
    // never has its chunks indexed.
    auto& opened = leaves[static_cast<uint8_t>(request.source)];
    if (!opened) opened.emplace(*source, memory);
    auto value = subtree_value(*opened, map, job_key, request.start, request.end);
    if (!value) return std::move(value).error().context("Failed to compute CV");
    values.push_back(*value);
  }
  return values;
}

}  // namespace tvx
