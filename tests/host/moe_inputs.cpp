/*
 * Builds mixture-of-experts inputs that own their matrices and routing, and presents them to the
 * builder as a host::Job. Both ways of making one start from the same base, which fixes the
 * header, tile patterns, k and matrices; they differ in whether the routing comes from a seed or
 * from listed segments. The job views the matrices instead of owning them, so the input must
 * outlive it.
 */
#include "moe_inputs.h"

#include <numeric>
#include <stdexcept>

#include "host/generated_input.h"
#include "core/pattern.h"

namespace tvx::test {

namespace {

// The result is dereferenced unchecked, so count must give a run that decompose accepts.
PeriodicPattern contiguous(uint32_t count) { return *decompose(tokens(0, count)); }

MoeInput base_input(uint32_t m, uint32_t n, uint16_t e, uint16_t top_k, uint16_t expert,
                    uint32_t seed) {
  MoeInput in;
  in.header = test_header(0x1d00ffff);
  in.config = {.rows_pattern = contiguous(8),
               .cols_pattern = contiguous(4),
               .k = 1024,
               .noise_rank = 32,
               .moe = MoEConfig{.e = e, .top_k = top_k}};
  in.m = m;
  in.n = n;
  // B^T stacks n rows for each expert: n = 8 with e = 3 gives 24 rows.
  host::GeneratedMatrices matrices =
      host::generated_matrices(seed, 0, m, n * uint32_t(e), in.config.k);
  in.a = std::move(matrices.a);
  in.bt = std::move(matrices.bt);
  in.expert = expert;
  return in;
}

}  // namespace

host::Job MoeInput::job() const {
  return {.header = header,
          .config = config,
          .m = m,
          .n = n,
          .a = a,
          .bt = bt,
          .moe = host::MoeRouting{.table = table, .end_offsets = end_offsets, .expert = expert}};
}

uint32_t MoeInput::segment_start() const { return expert == 0 ? 0 : end_offsets.at(expert - 1u); }

MoeInput generated_moe_input(uint32_t m, uint32_t n, uint16_t e, uint16_t top_k, uint16_t expert,
                             uint32_t seed) {
  MoeInput in = base_input(m, n, e, top_k, expert, seed);
  auto routing = host::generated_routing(seed, m, e, top_k);
  // The return type has no room for an error, so a refused shape reaches the test as an exception.
  if (!routing) throw std::invalid_argument(routing.error().message());
  in.table = std::move(routing->table);
  in.end_offsets = std::move(routing->end_offsets);
  return in;
}

MoeInput listed_moe_input(uint32_t m, uint32_t n, uint16_t top_k,
                          const std::vector<std::vector<uint32_t>>& segments, uint16_t expert) {
  // e is the number of segments. Their lengths must add up to m*top_k, or the builder refuses the
  // table.
  MoeInput in = base_input(m, n, uint16_t(segments.size()), top_k, expert, 3);
  for (const std::vector<uint32_t>& s : segments) {
    in.table.insert(in.table.end(), s.begin(), s.end());
    in.end_offsets.push_back(uint32_t(in.table.size()));
  }
  return in;
}

MoeInput boundary_moe_input(uint16_t expert) {
  // 150 + 160 + 10 = 320 = 160*2 entries: tokens 0..149 go to experts 0 and 1, tokens 150..159 to
  // experts 1 and 2.
  return listed_moe_input(160, 8, 2, {tokens(0, 150), tokens(0, 160), tokens(150, 10)}, expert);
}

std::vector<uint8_t> table_bytes(const std::vector<uint32_t>& table) {
  std::vector<uint8_t> out;
  for (uint32_t entry : table) {
    // Shifting makes the order independent of the host: 0x01020304 becomes 04 03 02 01.
    out.insert(out.end(), {uint8_t(entry), uint8_t(entry >> 8), uint8_t(entry >> 16),
                           uint8_t(entry >> 24)});
  }
  return out;
}

std::vector<uint32_t> tokens(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

BlockHeaderParams test_header(uint32_t bits) {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = uint8_t(3 * i);
    h.merkle_root[i] = uint8_t(0xC0 ^ i);
  }
  h.time = 1710000000;
  h.bits = bits;
  return h;
}

}  // namespace tvx::test
