#pragma once
// The mixture-of-experts jobs the verifier tests start from, each with a tile that a miner could
// have found on it.

#include <cstdint>
#include <string>
#include <vector>

#include "moe_proof_builder.h"

namespace tvx::test {

struct MoECase {
  std::string name;
  MoEJob job;
  MoETile tile;
};

// m = 16, n = 8, e = 4, top_k = 2, end offsets [8, 14, 24, 32]; expert 1 holds six tokens,
// the others eight or ten. Tiles of 8 x 4 on experts 0, 2 and 3; expert 2's segment starts at
// entry 14, so its tile reads routing rows 0 and 1.
MoEJob four_expert_job();
MoETile four_expert_tile(uint16_t expert);

// Every job with its tile: the four-expert one on experts 0, 2 and 3; two experts with top_k 1;
// an empty last expert (m = 4, offsets [4, 4]); an empty middle expert (m = 3, top_k = 2,
// offsets [3, 3, 6]); and m = 160 with five experts, whose routing table spans three chunks
// and whose tile reads routing rows 15 and 16 on both sides of a chunk boundary.
std::vector<MoECase> sample_moe_cases();

// The five-expert case of sample_moe_cases.
MoECase wide_moe_case();

// The tile's inner positions 0..count-1 and its B^T rows first, first + 1, ... inside the
// expert.
MoETile consecutive_tile(uint16_t expert, uint32_t rows, uint32_t first_col, uint32_t cols);

}  // namespace tvx::test
