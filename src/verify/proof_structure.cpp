/*
 * Bounds the numbers of a decoded proof so that later code can hold them in 16 or 32 bits without
 * losing value. check_widths has to run before narrow_row_indices, whose cast of A rows relies on
 * m fitting in u32.
 */
#include "verify/proof_structure.h"

#include <limits>

namespace tvx {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU16Max = std::numeric_limits<uint16_t>::max();

}  // namespace

Status check_widths(const ProofView& proof) {
  if (proof.m > kU32Max) return Error("m exceeds u32");
  if (proof.n > kU32Max) return Error("n exceeds u32");
  if (proof.k > kU32Max) return Error("k exceeds u32");
  if (proof.noise_rank > kU16Max) return Error("noise_rank exceeds u16");
  if (proof.moe) {
    if (proof.moe->e > kU16Max) return Error("e exceeds u16");
    if (proof.moe->top_k > kU16Max) return Error("top_k exceeds u16");
  }
  return {};
}

Result<NarrowedRows> narrow_row_indices(const ProofView& proof,
                                        std::pmr::memory_resource* memory) {
  NarrowedRows rows{std::pmr::vector<uint32_t>(memory), std::pmr::vector<uint32_t>(memory)};
  rows.a_rows.reserve(proof.a_proof.row_indices.size());
  for (uint64_t row : proof.a_proof.row_indices) {
    // Row numbers start at 0, so with m = 5 row 4 passes and row 5 fails. Being below an m that
    // fits in u32 also makes the cast below exact.
    if (row >= proof.m) {
      return Error(fmt::format("routing entry {} out of range for t={}", row, proof.m));
    }
    rows.a_rows.push_back(uint32_t(row));
  }
  rows.bt_rows.reserve(proof.bt_proof.row_indices.size());
  for (uint64_t row : proof.bt_proof.row_indices) {
    // These rows count across all experts, so n alone is not their bound; this test makes the cast
    // exact.
    if (row > kU32Max) return Error("B row index exceeds u32");
    rows.bt_rows.push_back(uint32_t(row));
  }
  return rows;
}

}  // namespace tvx
