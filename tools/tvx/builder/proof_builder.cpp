/*
 * Turns a job and a tile position into an opened proof. The patterns and origins become row
 * numbers, the rows become the hash chunks holding their used bytes, and those chunks are opened
 * against a tree built over the whole matrix. A and B^T take the same path under one job key, and
 * the first failing step ends the build with its error.
 */
#include "builder/proof_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/chunk_tree.h"
#include "core/job_key.h"
#include "core/sibling_order.h"

namespace tvx::builder {

namespace {

Result<MatrixMerkleProof> open_rows(const TreeKey& key, std::span<const int8_t> matrix,
                                    std::vector<uint64_t> rows, uint64_t k, uint64_t prefix) {
  const std::span<const uint8_t> stream = matrix_bytes(matrix);
  const ChunkTree tree = build_chunk_tree(key, stream);
  const std::vector<uint64_t> chunks = tile_chunks(rows, k, prefix);
  // tile_chunks has already read rows above, so they can be moved into the result here.
  MatrixMerkleProof out{.merkle_proof = TVX_TRY(open_chunks(tree, stream, chunks)),
                        .row_indices = std::move(rows)};
  return out;
}

}  // namespace

Result<std::vector<uint64_t>> tile_indices(const PeriodicPattern& pattern, uint32_t origin,
                                           uint32_t rows, const char* what) {
  std::vector<uint64_t> out;
  for (uint32_t offset : expand(pattern)) {
    // Widened so an origin near the 32-bit limit cannot wrap round to a small row number that
    // passes the check.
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
  // An empty prefix holds no byte, and first + prefix - 1 would wrap for row 0.
  if (prefix == 0) return chunks;
  for (uint64_t row : rows) {
    const uint64_t first = row * row_len;
    // With 1024-byte chunks, row_len 1000 and prefix 992, row 1 covers bytes 1000 to 1991 and so
    // chunks 0 and 1.
    for (uint64_t c = first / b3::kChunkLen; c <= (first + prefix - 1) / b3::kChunkLen; ++c) {
      chunks.push_back(c);
    }
  }
  std::sort(chunks.begin(), chunks.end());
  // Neighbouring rows can share a chunk; unique drops only adjacent repeats, hence the sort before
  // it.
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  return chunks;
}

Result<PlainProof> build_plain_proof(const Job& job, const Tile& tile) {
  TVX_TRY(check_job(job));
  const MiningConfig& config = job.config;
  std::vector<uint64_t> rows = TVX_TRY(tile_indices(config.rows_pattern, tile.t_rows, job.m, "A"));
  std::vector<uint64_t> cols =
      TVX_TRY(tile_indices(config.cols_pattern, tile.t_cols, job.n, "B^T"));

  const TreeKey key = TreeKey::keyed(job_key(job.header, config));
  const uint64_t prefix = dot_product_length(config);
  PlainProof proof;
  proof.m = job.m;
  proof.n = job.n;
  proof.k = config.k;
  proof.noise_rank = config.noise_rank;
  proof.a_proof = TVX_TRY(open_rows(key, job.a, std::move(rows), config.k, prefix));
  proof.bt_proof = TVX_TRY(open_rows(key, job.bt, std::move(cols), config.k, prefix));
  return proof;
}

}  // namespace tvx::builder
