#pragma once
// Genuine proofs to start fuzzing from: small jobs of generated matrices in several shapes
// (one- to three-level patterns, rows that straddle chunks, row tails beyond the dot-product
// length), each built by the host-side proof builder for one tile, and the mixture-of-experts
// jobs of the verifier tests. With bits_override kEasyBits every one of them is accepted under
// every certificate version it is valid for: all of them from version 2 on.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/pattern.h"
#include "tvx/proof_verify.h"

namespace tvx::fuzz {

// A compact target that every tile of the admissible shapes meets.
inline constexpr uint32_t kEasyBits = 0x207fffff;

// The header all seeds are built for; its own bits are a real difficulty.
BlockHeaderParams seed_header();

// The shapes of the builder's seeds: each passes every rule.
struct SeedShape {
  const char* name;
  uint32_t m, n, k;
  uint16_t noise_rank;
  PeriodicPattern rows, cols;
};

std::span<const SeedShape> seed_shapes();

struct SeedProof {
  std::string name;  // fit for a file name
  std::vector<uint8_t> bytes;  // the current layout
};

std::vector<SeedProof> seed_proofs();

}  // namespace tvx::fuzz
