/*
 * Turns a mixture-of-experts job and one tile into a complete proof, and separately recomputes
 * that tile's jackpot value from the same job. The matrices and the routing table are handled as
 * functions from offset to byte, so a sparse job can open a few chunks without storing the rest.
 * Order matters while building: row indices and parameters go into the proof first, the job key is
 * derived from them, and the three commitments are then made under that key. The jackpot path
 * derives the key from the proof in the same way and regenerates the matrix rows from the job's
 * seed.
 */
#include "moe_proof_builder.h"

#include <algorithm>
#include <stdexcept>

#include "host/proof_builder.h"
#include "core/chunk_tree.h"
#include "core/jackpot.h"
#include "core/job_key.h"
#include "core/membership_proof.h"
#include "core/noise.h"
#include "core/pattern.h"
#include "core/sibling_order.h"
#include "core/tile_message.h"

namespace tvx::test {

namespace {

constexpr uint64_t kChunk = b3::kChunkLen;

// One SplitMix64 step. Each operation is invertible modulo 2^64, so distinct inputs give distinct
// outputs.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A committed stream: its chunk count and the byte at any offset of its padded length.
struct Stream {
  uint64_t chunks = 0;
  std::function<uint8_t(uint64_t)> byte;
};

Chunk chunk_of(const Stream& s, uint64_t c) {
  Chunk chunk;
  for (uint64_t i = 0; i < kChunk; ++i) chunk[i] = s.byte(c * kChunk + i);
  return chunk;
}

// Holds the whole padded stream in memory, chunks * kChunk bytes, and turns a refused opening into
// std::invalid_argument.
MerkleProof whole_proof(const b3::Bytes32& key, const Stream& s,
                        const std::vector<uint64_t>& chunks) {
  std::vector<uint8_t> bytes(s.chunks * kChunk);
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = s.byte(i);
  const ChunkTree tree = build_chunk_tree(TreeKey::keyed(key), bytes);
  auto proof = open_chunks(tree, bytes, chunks);
  if (!proof) throw std::invalid_argument(proof.error().message());
  return *proof;
}

// Only the opened chunks are real; every sibling is a value made up from its range.
MerkleProof sparse_proof(const b3::Bytes32& key, const Stream& s,
                         const std::vector<uint64_t>& chunks) {
  MerkleProof proof;
  proof.num_leaves = s.chunks;
  // Leaves and leaf indices are parallel lists, so both are pushed in the same pass.
  for (uint64_t c : chunks) {
    proof.leaves.push_back(chunk_of(s, c));
    proof.leaf_indices.push_back(c);
  }
  for (const SiblingPosition& p : sibling_positions(chunks, s.chunks, s.chunks * kChunk)) {
    const uint64_t range[2] = {p.start, p.end};
    proof.siblings.push_back(
        b3::keyed_hash(key, {reinterpret_cast<const uint8_t*>(range), sizeof(range)}));
  }
  // The root is folded from the opened leaves and the invented siblings, so it has to come last;
  // the proof is then consistent with itself.
  const auto root = proof_root(proof, key);
  if (!root) throw std::logic_error("made-up siblings give no root");
  proof.root = *root;
  return proof;
}

Stream matrix_stream(const MoEJob& job, int matrix, uint64_t rows) {
  const uint64_t len = rows * job.k;
  const uint32_t seed = job.seed;
  // Captures copies, not the job, so the stream stays valid on its own. Offsets from len on read
  // as zero, which fills the last chunk.
  return {leaf_count(len), [=](uint64_t i) {
            return i < len ? uint8_t(matrix_value(seed, matrix, i)) : uint8_t(0);
          }};
}

Stream routing_stream(const MoEJob& job) {
  const auto entry = job.routing_entry;
  return {leaf_count(uint64_t(job.m) * job.top_k * 4),
          [=](uint64_t i) { return uint8_t(entry(i / 4) >> (8 * (i % 4))); }};
}

PlacedPattern pattern_of(const std::vector<uint32_t>& indices) {
  auto placed = pattern_from_indices(indices);
  if (!placed) throw std::invalid_argument("not a pattern: " + placed.error().message());
  return *placed;
}

// The mining configuration a proof's inner indices and expert-local columns describe.
MiningConfig config_of(const PlainProof& proof) {
  const MoEProofParams& moe = *proof.moe;
  std::vector<uint32_t> inner(moe.a_inner_indices.begin(), moe.a_inner_indices.end());
  std::vector<uint32_t> local;
  for (uint64_t b : proof.bt_proof.row_indices) {
    local.push_back(uint32_t(b - moe.expert_idx * proof.n));
  }
  MiningConfig config;
  config.rows_pattern = pattern_of(inner).pattern;
  config.cols_pattern = pattern_of(local).pattern;
  config.k = uint32_t(proof.k);
  config.noise_rank = uint16_t(proof.noise_rank);
  config.moe = MoEConfig{uint16_t(moe.e), uint16_t(moe.top_k)};
  return config;
}

}  // namespace

int8_t matrix_value(uint32_t seed, int matrix, uint64_t offset) {
  // The seed is widened before the shift so its top bit survives, and the low bit separates the
  // matrices: seed 1 gives 2 for A and 3 for B^T.
  const uint64_t h = mix(mix(uint64_t(seed) << 1 | uint64_t(matrix)) ^ offset);
  // The remainder is 0 to 128, so subtracting 64 gives -64 to 64.
  return int8_t(int(h % 129) - 64);
}

MoEJob moe_job(uint32_t m, uint32_t n, uint16_t top_k,
               const std::vector<std::vector<uint32_t>>& segments,
               const std::vector<uint32_t>& padding) {
  MoEJob job;
  job.m = m;
  job.n = n;
  job.e = uint16_t(segments.size());
  job.top_k = top_k;
  std::vector<uint32_t> table;
  for (const auto& tokens : segments) {
    table.insert(table.end(), tokens.begin(), tokens.end());
    // Offsets are exclusive running totals: segments of 8, 6, 10 and 8 tokens give 8, 14, 24, 32.
    // An empty segment repeats the previous offset. Padding is appended after this loop, so it
    // belongs to no expert.
    job.end_offsets.push_back(uint32_t(table.size()));
  }
  table.insert(table.end(), padding.begin(), padding.end());
  job.routing_entry = [table](uint64_t i) { return i < table.size() ? table[i] : 0u; };
  return job;
}

BuiltMoEProof build_moe_proof(const MoEJob& job, const MoETile& tile,
                              const BlockHeaderParams& header) {
  // A segment starts where the previous expert's ends: with offsets 8, 14, 24, 32, expert 2 starts
  // at 14. An index past the offsets makes at() throw std::out_of_range.
  const uint32_t start = tile.expert_idx == 0 ? 0 : job.end_offsets.at(tile.expert_idx - 1u);
  std::vector<uint64_t> outer;
  if (tile.outer) {
    // An explicit outer list replaces only the A rows; the routing rows below still follow the
    // inner positions.
    outer.assign(tile.outer->begin(), tile.outer->end());
  } else {
    for (uint32_t p : tile.inner) outer.push_back(job.routing_entry(uint64_t(start) + p));
  }
  std::vector<uint64_t> global_cols;
  for (uint32_t c : tile.local_cols) global_cols.push_back(uint64_t(tile.expert_idx) * job.n + c);
  std::vector<uint64_t> routing_rows;
  // A 64-byte routing row holds 16 entries, so indices 14 to 21 give row 0 twice and then row 1
  // six times.
  for (uint32_t p : tile.inner) routing_rows.push_back((uint64_t(start) + p) / 16);

  BuiltMoEProof built;
  PlainProof& proof = built.proof;
  proof.m = job.m;
  proof.n = job.n;
  proof.k = job.k;
  proof.noise_rank = job.noise_rank;
  proof.a_proof.row_indices = outer;
  proof.bt_proof.row_indices = global_cols;
  MoEProofParams& moe = proof.moe.emplace();
  moe.e = job.e;
  moe.top_k = job.top_k;
  moe.expert_idx = tile.expert_idx;
  moe.routing_end_offsets = job.end_offsets;
  moe.a_inner_indices.assign(tile.inner.begin(), tile.inner.end());

  // config_of reads the dimensions, B^T rows and expert parameters set above, so the key must be
  // taken after them and before the openings, which hash under it.
  built.job_key = job_key(header, config_of(proof));
  // The largest multiple of the noise rank within k: 1000 with rank 32 gives 992. The rank must
  // not be zero. The jackpot computation passes the same length to tile_message.
  const uint64_t prefix = job.k - job.k % job.noise_rank;
  const auto open = [&](const Stream& s, const std::vector<uint64_t>& chunks) {
    return job.sparse ? sparse_proof(built.job_key, s, chunks)
                      : whole_proof(built.job_key, s, chunks);
  };
  proof.a_proof.merkle_proof =
      open(matrix_stream(job, 0, job.m), host::tile_chunks(outer, job.k, prefix));
  proof.bt_proof.merkle_proof = open(matrix_stream(job, 1, uint64_t(job.n) * job.e),
                                     host::tile_chunks(global_cols, job.k, prefix));
  moe.routing_proof = open(routing_stream(job), host::tile_chunks(routing_rows, 64, 64));
  return built;
}

b3::Bytes32 moe_jackpot(const MoEJob& job, const PlainProof& proof,
                        const BlockHeaderParams& header, bool cert_v3) {
  const MoEProofParams& moe = *proof.moe;
  const b3::Bytes32 key = job_key(header, config_of(proof));
  const MoeNoiseData routing{moe.routing_end_offsets, moe.routing_proof.root};
  const NoiseKeys keys =
      noise_keys(key, proof.a_proof.merkle_proof.root, proof.bt_proof.merkle_proof.root,
                 uint32_t(proof.m), uint32_t(proof.n), cert_v3, &routing);
  const uint16_t r = uint16_t(proof.noise_rank);
  const uint64_t k = proof.k;

  // Row values and their noise, k bytes a row, for one matrix.
  struct Rows {
    std::vector<int8_t> values, noise;
  };
  const auto rows_of = [&](int matrix, const std::vector<uint64_t>& rows, const b3::Bytes32& nk,
                           const b3::Bytes32& label) {
    Rows out;
    for (uint64_t row : rows) {
      for (uint64_t i = 0; i < k; ++i) {
        // Uses the same row * k + i offset as the committed stream, so the job must carry the seed
        // the proof was built with.
        out.values.push_back(matrix_value(job.seed, matrix, row * k + i));
      }
    }
    out.noise =
        noise_strips(factor_rows(nk, label, r, rows), column_pairs(nk, label, r, uint32_t(k)));
    return out;
  };
  // The views point into the given vector without copying, so the Rows objects must outlive the
  // tile_message call.
  const auto views = [&](const std::vector<int8_t>& bytes) {
    std::vector<StripView> out;
    for (std::size_t i = 0; i < bytes.size() / k; ++i) {
      out.push_back(StripView(bytes).subspan(i * k, k));
    }
    return out;
  };
  const Rows a = rows_of(0, proof.a_proof.row_indices, keys.a, kANoiseLabel);
  const Rows bt = rows_of(1, proof.bt_proof.row_indices, keys.bt, kBtNoiseLabel);
  const TileMessage msg = tile_message(views(a.values), views(bt.values), views(a.noise),
                                       views(bt.noise), k - k % r, r);
  return jackpot_value(msg, keys.a);
}

}  // namespace tvx::test
