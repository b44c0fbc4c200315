#pragma once
// Structural checks on a decoded proof that come before any hashing: the widths of its
// dimensions and the ranges of its row indices.

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "core/error.h"
#include "verify/proof_source.h"

namespace tvx {

// m, n, k within u32, noise_rank within u16; with `moe` also e and top_k within u16.
Status check_widths(const ProofView& proof);

struct NarrowedRows {
  std::pmr::vector<uint32_t> a_rows;   // below m
  std::pmr::vector<uint32_t> bt_rows;  // global B^T row numbers
};

// The A row indices checked against m and the B^T row indices against u32, both as u32, held
// in `memory`.
Result<NarrowedRows> narrow_row_indices(const ProofView& proof,
                                        std::pmr::memory_resource* memory);

}  // namespace tvx
