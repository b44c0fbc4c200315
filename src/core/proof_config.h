#pragma once
// The size of the proof circuit for one tile and the proof-system configuration the verifier
// forms and checks.

#include <array>
#include <cstdint>

#include "core/error.h"

namespace tvx {

// What the circuit size depends on.
struct TileSize {
  uint64_t k = 0;
  uint64_t noise_rank = 0;  // r
  uint64_t tile_rows = 0;
  uint64_t tile_cols = 0;
  uint64_t blake_nodes = 0;  // N, the Blake program's node count
};

struct CircuitSize {
  uint64_t rows = 0;         // max(E*f*u + g*(u - 1), 8N + 8)
  uint64_t degree_bits = 0;  // log2 of max(8192, the smallest power of two >= rows)
};

// r = 0 is an internal fault, as is an arithmetic overflow (u = 0 with g > 0, or sizes far
// beyond anything the mining-configuration rules let through).
CircuitSize circuit_size(const TileSize& size);

// The seven numbers of a proof-system configuration, per stage 0, 1, 2.
struct ProofConfig {
  uint64_t degree_bits = 0;
  std::array<uint64_t, 3> pow_bits{};
  std::array<uint64_t, 3> rate_bits{};
  bool operator==(const ProofConfig&) const = default;
};

// The verifier's configuration: the degree bits, proof-of-work bits (18, 18, 22) and rate
// bits (2 if degree bits < 15 else 1, then 3, 7).
ProofConfig verifier_proof_config(uint64_t degree_bits);

// The four checks, in order: each stage's (rate, pow) pair is allowed; rows <= 2^26 - 1;
// degree bits <= 19; degree bits + stage-0 rate bits <= 20.
Status check_proof_config(const ProofConfig& config, uint64_t rows);

// The same with the rows of circuit_size(size).
Status check_proof_config(const ProofConfig& config, const TileSize& size);

}  // namespace tvx
