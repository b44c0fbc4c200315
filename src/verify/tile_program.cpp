#include "verify/tile_program.h"

#include <optional>
#include <span>

#include "core/chunk_tree.h"
#include "core/fault.h"
#include "core/job_key.h"
#include "core/pattern.h"
#include "core/routing_table.h"
#include "core/scratch_array.h"

namespace tvx {
namespace {

uint64_t padded(uint64_t stream_len) { return checked_mul(leaf_count(stream_len), 1024); }

uint32_t add_u32(uint32_t a, uint64_t b) {
  const uint64_t sum = checked_add(a, b);
  if (sum > UINT32_MAX) fault("attempt to add with overflow");
  return uint32_t(sum);
}

// A pattern's indices moved to a tile's origin, on the stack for the common tiles.
class PlacedIndices {
 public:
  PlacedIndices(const PeriodicPattern& pattern, uint32_t offset, uint64_t extra)
      : indices_(expanded_size(pattern)) {
    expand(pattern, indices_.span());
    for (uint32_t& i : indices_.span()) i = add_u32(offset, checked_add(i, extra));
  }
  std::span<const uint32_t> span() const { return indices_.span(); }

 private:
  ScratchArray<uint32_t, 256> indices_;
};

}  // namespace

TileProgram build_tile_program(const PublicProofParams& params, const StripCapacity& capacity,
                               std::pmr::memory_resource* memory) {
  const MiningConfig& config = params.mining_config;
  TileProgram program(memory);
  program.dot_product_length = dot_product_length(config);
  program.job_key = job_key(params.header, config);
  program.k = config.k;
  program.noise_rank = config.noise_rank;
  program.tile_rows = config.rows_pattern.size();
  program.tile_cols = config.cols_pattern.size();

  if (params.moe.has_value() != config.moe.has_value()) fault("MoE params present");
  const uint64_t experts = config.moe ? config.moe->e : 1;
  const uint64_t expert_offset = params.moe ? uint64_t(params.n) * params.moe->expert_idx : 0;
  std::optional<PlacedIndices> placed_rows;
  if (!params.moe) placed_rows.emplace(config.rows_pattern, params.t_rows, 0);
  const std::span<const uint32_t> rows =
      params.moe ? std::span<const uint32_t>(params.moe->outer_indices) : placed_rows->span();
  const PlacedIndices placed_cols(config.cols_pattern, params.t_cols, expert_offset);
  const std::span<const uint32_t> cols = placed_cols.span();
  program.a_noise_rows.assign(rows.begin(), rows.end());
  program.bt_noise_rows.assign(cols.begin(), cols.end());

  BlakeProgram& blake = program.blake;
  blake.a_strip_count = program.tile_rows;
  blake.b_strip_count = program.tile_cols;
  // A walk left out beyond its strip capacity changes no answer. It is left out only where it
  // could not fault (append_stream_walk). The rows it walks are the proof's row_indices (for
  // B^T under experts, with the expert's offset added back), and the strips of distinct rows,
  // L <= k bytes each, are disjoint byte ranges. Extraction cuts a strip only when the overlaps
  // of the used leaf pairs with it add up to L, and a pair's 1024 bytes overlap all the strips
  // together at most once: strips needing more than 1024 bytes per pair cannot all be cut, so
  // extraction rejects or faults whatever the walks hold, before anything reads them. A tile
  // of 2^20 rows of 4 GiB, beyond what any proof of 64 MiB holds, is not walked chunk by chunk.
  const uint64_t L = program.dot_product_length;
  // One reservation for both walks, so the second does not move the first's entries.
  blake.entries.reserve(walk_entry_estimate(rows.size() + cols.size(), L));
  append_stream_walk(blake, padded(uint64_t(params.m) * config.k), {rows, config.k, L},
                     ProofSource::A, &BlakeNode::is_hash_a, capacity.a);
  append_stream_walk(blake, padded(checked_mul(uint64_t(params.n) * experts, config.k)),
                     {cols, config.k, L}, ProofSource::B, &BlakeNode::is_hash_b, capacity.bt);

  std::optional<MoeNoiseData> moe_noise;
  if (params.moe) {
    const PublicMoEParams& moe = *params.moe;
    program.routing_tile_indices = inner_positions(config, params.t_rows);
    program.routing_base = segment_start(moe.routing_end_offsets, moe.expert_idx);
    const std::vector<uint32_t> needed = routing_rows(program.routing_tile_indices,
                                                      program.routing_base);
    // Whole rows of sixteen entries; the last one may reach into the zero padding.
    const uint64_t table_rows =
        (uint64_t(params.m) * config.moe->top_k + kRoutingEntriesPerRow - 1) / kRoutingEntriesPerRow;
    blake.routing_strip_count = needed.size();
    append_stream_walk(blake, padded(table_rows * kRoutingRowBytes),
                       {needed, kRoutingRowBytes, kRoutingRowBytes}, ProofSource::Routing,
                       &BlakeNode::is_hash_routing);
    moe_noise = MoeNoiseData{moe.routing_end_offsets, moe.hash_routing};
  }
  program.noise_keys = noise_keys(program.job_key, params.hash_a, params.hash_b, params.m,
                                  params.n, params.cert_v3, moe_noise ? &*moe_noise : nullptr);
  return program;
}

}  // namespace tvx
