#pragma once
// The working inputs cut out of a proof's opened chunks: strips, the blocks the Blake program
// requests, and the chaining values it requests.

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "verify/blake_program.h"
#include "verify/proof_source.h"
#include "verify/strips.h"

namespace tvx {

// Padded stream lengths of the proof's three streams (whole chunks).
struct StreamLengths {
  uint64_t a = 0;
  uint64_t bt = 0;
  uint64_t routing = 0;  // 0 without mixture of experts
};

// From m, k, n_total and top_k, whose products the leaf-count checks have bounded.
StreamLengths padded_stream_lengths(const ProofView& proof);

// The most strip bytes extract_strips can cut from the opened chunks of `matrix`: 1024 per used
// leaf pair (saturating). Strips of distinct rows that need more in all cannot all be cut.
uint64_t strip_capacity(const MatrixProofView& matrix);

// The lists below, and their working lists, are held in `memory`, which only the calling
// thread uses.

// The first `prefix` bytes of each listed row of a matrix with rows of k bytes, in list order;
// a row listed again gets an empty strip at its later positions. A row whose bytes lie in leaves
// stored in chunk order is a view of them, so the strips must not outlive `matrix`.
Result<std::pmr::vector<Strip>> extract_strips(
    const MatrixProofView& matrix, uint64_t k, uint64_t prefix,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());
Result<std::pmr::vector<Strip>> extract_strips(MatrixMerkleProof&&, uint64_t, uint64_t,
                                               std::pmr::memory_resource* = nullptr) = delete;

// The 64-byte block of every request, from the membership proof its source names.
Result<std::pmr::vector<std::array<uint8_t, 64>>> load_blocks(
    const ProofView& proof, std::span<const BlockRequest> requests,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The chaining value of every request, from the proof's siblings or recomputed from its
// opened chunks, in request order.
Result<std::pmr::vector<b3::Bytes32>> resolve_cv_requests(
    const ProofView& proof, std::span<const CvRequest> requests, const b3::Bytes32& job_key,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace tvx
