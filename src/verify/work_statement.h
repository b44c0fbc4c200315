#pragma once
// The work statement: the proof-system size rules for the tile, then the tile's noisy product
// folded into its message and hashed into the jackpot value.

#include <span>

#include "core/blake3.h"
#include "core/error.h"
#include "core/noise.h"
#include "verify/strips.h"
#include "verify/tile_program.h"

namespace tvx {

// The verifier's proof-system configuration for the program, checked with its size.
Status check_circuit_size(const TileProgram& program);

// Room for the k column pairs of each matrix's noise, written over before any read.
struct PairRoom {
  std::span<ColumnPair> a;
  std::span<ColumnPair> bt;
};

// The jackpot value of the tile: noise for the program's rows, the tile message over the
// strips and their noise, keyed by the A noise key. Room of another length than k is an internal
// fault.
b3::Bytes32 tile_jackpot(const TileProgram& program, std::span<const Strip> a_strips,
                         std::span<const Strip> bt_strips, PairRoom room);

}  // namespace tvx
