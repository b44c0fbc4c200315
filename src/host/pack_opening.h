#pragma once
// The host's reading of the pack's openings: a "TVXP" record as a MerkleProof, a "TVXX" A-row
// opening as its rows and proof. Both refuse records whose sizes do not add up.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/merkle_proof.h"

namespace tvx::host {

std::optional<MerkleProof> parse_proof_record(std::span<const std::uint8_t> record);

struct RowOpening {
  std::uint32_t m = 0, k = 0;
  std::vector<std::uint32_t> rows;
  std::vector<std::int8_t> values;  // rows.size() * k bytes
  std::span<const std::uint8_t> proof_record;
  MerkleProof proof;
};

std::optional<RowOpening> parse_row_opening(std::span<const std::uint8_t> opening);

}  // namespace tvx::host
