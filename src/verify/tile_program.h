#pragma once
// The tile program: everything the verifier derives from the public parameters before it
// touches the proof's bytes — index lists, sizes, keys and the Blake program.

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "core/blake3.h"
#include "core/noise.h"
#include "verify/blake_program.h"
#include "verify/public_params.h"

namespace tvx {

struct TileProgram {
  // Its lists are held in `memory`.
  explicit TileProgram(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : blake(memory), a_noise_rows(memory), bt_noise_rows(memory) {}

  BlakeProgram blake;
  uint64_t dot_product_length = 0;           // L
  std::pmr::vector<uint64_t> a_noise_rows;   // the tile's rows of A
  std::pmr::vector<uint64_t> bt_noise_rows;  // the tile's rows of B^T (global under experts)
  std::vector<uint32_t> routing_tile_indices;  // experts only: rows pattern plus t_rows
  uint32_t routing_base = 0;                   // experts only: start of the expert's segment
  b3::Bytes32 job_key{};
  uint64_t k = 0;
  uint64_t tile_rows = 0;
  uint64_t tile_cols = 0;
  uint64_t noise_rank = 0;
  NoiseKeys noise_keys;  // the B^T key, then the A key (the jackpot key)
};

// The most strip bytes the opened chunks of each matrix proof can give (strip_capacity).
struct StripCapacity {
  uint64_t a = UINT64_MAX;
  uint64_t bt = UINT64_MAX;
};

// Derives the program, its lists held in `memory`. A noise_rank of 0 is an internal fault. A
// walk of A or B^T whose strips need more than `capacity` may be left out (blake.walk_left_out):
// the proof then cannot give those strips, and their extraction ends the pipeline before
// anything reads the walks.
TileProgram build_tile_program(
    const PublicProofParams& params, const StripCapacity& capacity = {},
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace tvx
