#pragma once
// The verifier benchmarks' three proofs (small, medium, largest), built once per process from
// generated matrices, and the verifier library loaded the way a host loads it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/plain_proof.h"
#include "host/generated_input.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"

namespace tvx::bench {

// Every tile's value meets this target, so each run goes through every check.
inline constexpr uint32_t kEasyBits = 0x2100ffff;

struct Shape {
  const char* name;
  uint32_t m, n, k;
  uint16_t noise_rank;
  std::vector<uint32_t> rows, cols;  // pattern indices from 0
  host::Tile tile;
};

const std::vector<Shape>& shapes();

// The shape named `name`'s index in shapes().
std::size_t shape_index(const char* name);

struct BenchProof {
  const Shape* shape = nullptr;
  host::GeneratedMatrices matrices;
  BlockHeaderParams header{};
  PlainProof built;
  std::vector<uint8_t> bytes;  // the proof as the verifier receives it
};

// Built on first use; later calls, from any thread, return the same proof.
const BenchProof& bench_proof(std::size_t shape);

const host::LoadedVerifier& verifier();

}  // namespace tvx::bench
