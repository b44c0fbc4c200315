/*
 * Builds the proof of a tile by placing its patterns, turning the places into matrix rows, finding
 * the chunks those rows touch and opening them in a tree over each matrix. The job is checked
 * before anything is derived from it. One job key serves the A, B^T and routing trees. With MoE,
 * the row places are first positions in the expert's segment and must pass through the routing
 * table to become A rows.
 */
#include "host/proof_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/chunk_tree.h"
#include "core/job_key.h"
#include "core/routing_table.h"
#include "core/sibling_order.h"

namespace tvx::host {

namespace {

// The tree covers the whole stream however few chunks are opened, because the root commits to all
// of it. The callers here pass chunks from tile_chunks, so they are ascending and distinct.
Result<MerkleProof> open_stream(const TreeKey& key, std::span<const uint8_t> stream,
                                std::span<const uint64_t> chunks) {
  return open_chunks(build_chunk_tree(key, stream), stream, chunks);
}

Result<MatrixMerkleProof> open_rows(const TreeKey& key, std::span<const int8_t> matrix,
                                    std::vector<uint64_t> rows, uint64_t k, uint64_t prefix) {
  // Computed before `rows` is moved into the result. The row indices keep the order of the
  // pattern, while the chunks are sorted.
  const std::vector<uint64_t> chunks = tile_chunks(rows, k, prefix);
  MatrixMerkleProof out{.merkle_proof = TVX_TRY(open_stream(key, matrix_bytes(matrix), chunks)),
                        .row_indices = std::move(rows)};
  return out;
}

// The MoE record of a tile at `positions` of the expert's segment, its routing rows opened.
Result<MoEProofParams> moe_record(const TreeKey& key, const Job& job,
                                  std::vector<uint64_t> positions) {
  const MoeRouting& moe = *job.moe;
  // The narrowing loses nothing, since tile_indices has kept each position below a 32-bit row
  // count. The copy is also needed because `positions` is moved into the record below.
  const std::vector<uint32_t> inner(positions.begin(), positions.end());
  const std::vector<uint32_t> needed = routing_rows(inner, expert_segment(moe).start);
  const std::vector<uint64_t> rows(needed.begin(), needed.end());
  // Row length and prefix are equal here, so the needed routing rows are opened in full.
  const std::vector<uint64_t> chunks = tile_chunks(rows, kRoutingRowBytes, kRoutingRowBytes);
  MoEProofParams out{
      .e = job.config.moe->e,
      .top_k = job.config.moe->top_k,
      .expert_idx = moe.expert,
      .routing_end_offsets = {moe.end_offsets.begin(), moe.end_offsets.end()},
      .a_inner_indices = std::move(positions),
      .routing_proof = TVX_TRY(open_stream(key, routing_stream(moe.table), chunks)),
  };
  return out;
}

}  // namespace

Result<std::vector<uint64_t>> tile_indices(const PeriodicPattern& pattern, uint32_t origin,
                                           uint32_t rows, std::string_view what) {
  std::vector<uint64_t> out;
  for (uint32_t offset : expand(pattern)) {
    // Widened before adding, so an origin near the 32-bit limit cannot wrap back under the check:
    // 4294967295 + 1 stays 4294967296 and is refused.
    const uint64_t row = uint64_t(origin) + offset;
    if (row >= rows) {
      return Error(fmt::format("tile row {} of {} is beyond its {} rows", row, what, rows));
    }
    out.push_back(row);
  }
  return out;
}

std::vector<uint64_t> tile_chunks(std::span<const uint64_t> rows, uint64_t row_len,
                                  uint64_t prefix) {
  std::vector<uint64_t> chunks;
  // An empty prefix touches no byte; without this return, first + prefix - 1 would wrap for row 0.
  if (prefix == 0) return chunks;
  for (uint64_t row : rows) {
    const uint64_t first = row * row_len;
    // The last chunk is the one holding byte first + prefix - 1. With 1024-byte chunks, row_len
    // 1500 and prefix 1100, row 1 covers bytes 1500 to 2599 and so chunks 1 and 2.
    for (uint64_t c = first / b3::kChunkLen; c <= (first + prefix - 1) / b3::kChunkLen; ++c) {
      chunks.push_back(c);
    }
  }
  // Rows can share a chunk and need not arrive in order. In the example above row 0 takes chunks 0
  // and 1, so rows 0 and 1 together give 0, 1, 2.
  std::sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  return chunks;
}

Result<PlainProof> build_plain_proof(const Job& job, const Tile& tile) {
  TVX_TRY(check_job(job));
  const MiningConfig& config = job.config;
  // The rows pattern places A rows, or with MoE positions in the expert's routing segment
  // whose tokens are the A rows.
  const std::string space =
      job.moe ? fmt::format("the routing segment of expert {}", job.moe->expert) : "A";
  std::vector<uint64_t> places =
      TVX_TRY(tile_indices(config.rows_pattern, tile.t_rows, tile_row_space(job), space));
  std::vector<uint64_t> cols =
      TVX_TRY(tile_indices(config.cols_pattern, tile.t_cols, job.n, "B^T"));

  const TreeKey key = TreeKey::keyed(job_key(job.header, config));
  const uint64_t prefix = dot_product_length(config);
  PlainProof proof;
  proof.m = job.m;
  proof.n = job.n;
  proof.k = config.k;
  proof.noise_rank = config.noise_rank;
  // A copy, because with MoE both forms are needed: the positions go into the MoE record and the
  // tokens become the A rows.
  std::vector<uint64_t> a_rows = places;
  if (job.moe) {
    const uint32_t start = expert_segment(*job.moe).start;
    // With a segment start of 100, position 5 becomes the token at table[105].
    for (uint64_t& row : a_rows) row = job.moe->table[start + row];
    // The columns were checked against job.n as places within one expert; only then are they
    // shifted to that expert's rows in the full B^T.
    for (uint64_t& c : cols) c += expert_first_row(job);
    proof.moe = TVX_TRY(moe_record(key, job, std::move(places)));
  }
  // Chunks lying wholly in the part of a row past `prefix` are not opened on that row's account.
  proof.a_proof = TVX_TRY(open_rows(key, job.a, std::move(a_rows), config.k, prefix));
  proof.bt_proof = TVX_TRY(open_rows(key, job.bt, std::move(cols), config.k, prefix));
  return proof;
}

}  // namespace tvx::host
