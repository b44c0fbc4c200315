/*
 * Makes the serialized proof of a hit from two sources: the host builds a whole PlainProof from
 * the job, then the A-row membership proof in it is replaced by the one from an opening. The
 * opening is either passed in by the caller or exported from a pack session. Both ways end in the
 * same splice, which checks that the opening covers the tile's rows.
 */
#include "host/hit_proof.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "host/pack_opening.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"

namespace tvx::host {

namespace {

Result<PlainProof> host_built_proof(const Job& job, const Tile& tile) {
  if (job.moe) return Error("a hit proof of mixture-of-experts work is not built from openings");
  return build_plain_proof(job, tile);
}

Result<std::vector<uint8_t>> spliced(PlainProof proof, std::span<const uint8_t> opening) {
  const std::optional<RowOpening> rows = parse_row_opening(opening);
  if (!rows) return Error("the A-row opening does not parse");
  // Extra rows in the opening are fine, but each row the proof names must be among them.
  for (const uint64_t row : proof.a_proof.row_indices) {
    if (std::find(rows->rows.begin(), rows->rows.end(), row) == rows->rows.end()) {
      return Error(fmt::format("the A-row opening lacks row {}", row));
    }
  }
  proof.a_proof.merkle_proof = rows->proof;
  return write_plain_proof(proof, ProofLayout::kCurrent);
}

}  // namespace

Result<std::vector<uint8_t>> proof_with_opening(const Job& job, const Tile& tile,
                                                std::span<const uint8_t> opening) {
  return spliced(TVX_TRY(host_built_proof(job, tile)), opening);
}

Result<std::vector<uint8_t>> hit_proof(const MiningPack& pack, uint64_t session, const Job& job,
                                       const Tile& tile, uint32_t key) {
  // Built before the pack is asked, because its row indices decide which range to export.
  PlainProof proof = TVX_TRY(host_built_proof(job, tile));
  const auto [low, high] = std::minmax_element(proof.a_proof.row_indices.begin(),
                                               proof.a_proof.row_indices.end());
  tvx_export_req req = pack_record<tvx_export_req>();
  req.flags = TVX_EXPORT_A_ROWS;
  req.key = key;
  req.first_row = uint32_t(*low);
  // Both ends count: rows 5, 6 and 13 ask for 13 - 5 + 1 = 9 rows from row 5.
  req.row_count = uint32_t(*high - *low + 1);
  uint64_t length = 0;
  // A null buffer of size 0 asks only for the length, so TVX_E_SPACE is the expected answer and
  // any other status, TVX_OK included, is returned as a failure.
  if (const tvx_status s = pack.table().session_export(session, &req, nullptr, 0, &length);
      s != TVX_E_SPACE) {
    return pack.failure("session_export (A rows, size)", s);
  }
  std::vector<uint8_t> opening(length);
  if (const tvx_status s =
          pack.table().session_export(session, &req, opening.data(), opening.size(), &length);
      s != TVX_OK) {
    return pack.failure("session_export (A rows)", s);
  }
  return spliced(std::move(proof), opening);
}

}  // namespace tvx::host
