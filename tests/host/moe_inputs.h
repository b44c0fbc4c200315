#pragma once
// Mixture-of-experts jobs for the builder tests, made in code: generated matrices, a routing
// table (generated, or the experts' token lists one after the other) and a configuration of
// 8 x 4 contiguous tiles with k = 1024, r = 32.

#include <cstdint>
#include <vector>

#include "host/job.h"

namespace tvx::test {

struct MoeInput {
  BlockHeaderParams header{};
  MiningConfig config;
  uint32_t m = 0;
  uint32_t n = 0;
  std::vector<int8_t> a, bt;
  std::vector<uint32_t> table, end_offsets;
  uint16_t expert = 0;

  // The job over this input's current members.
  host::Job job() const;
  // Where the worked expert's segment starts in the table.
  uint32_t segment_start() const;
};

// Routing from generated_routing(seed, ...); matrices from work index 0 of config id `seed`.
MoeInput generated_moe_input(uint32_t m, uint32_t n, uint16_t e, uint16_t top_k, uint16_t expert,
                             uint32_t seed);

// Expert x receives segments[x]; the end offsets follow from their lengths.
MoeInput listed_moe_input(uint32_t m, uint32_t n, uint16_t top_k,
                          const std::vector<std::vector<uint32_t>>& segments, uint16_t expert);

// m = 160, n = 8, top_k = 2, three experts with the segments [0, 150) (tokens 0..149),
// [150, 310) (tokens 0..159) and [310, 320) (tokens 150..159). The routing table spans two
// chunks; expert 1's positions 8j start on entry 150 + 8j, so its tiles cross 16-entry routing
// rows, and at position 104 (entries 254..261) the chunk boundary too.
MoeInput boundary_moe_input(uint16_t expert);

// The routing table as 4-byte little-endian entries.
std::vector<uint8_t> table_bytes(const std::vector<uint32_t>& table);

// The tokens first, first + 1, ..., first + count - 1.
std::vector<uint32_t> tokens(uint32_t first, uint32_t count);

BlockHeaderParams test_header(uint32_t bits);

}  // namespace tvx::test
