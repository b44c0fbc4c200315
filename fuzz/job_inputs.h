#pragma once
// The job fuzz input: a whole job, built by the host-side proof builder into a genuine proof.
// The input picks the shape (k, the rank, both patterns, m and n, the tile's place), changes
// matrix values, and picks the version, the target and the layout; the builder commits
// everything under the job key.
//
// Input: [rows pattern: 6 compact bytes] [columns pattern: 6] [u16 k] [u16 noise_rank]
//        [extra rows of A] [extra rows of B^T] [row origin] [column origin] [options]
//        then changes of 4 bytes each, [matrix] [u16 offset] [value], to the input's end.
//   options bits 0-1  certificate version 1, 2, 3, 1
//           bit 2     the header's real difficulty instead of the easy target
//           bit 3     the legacy V1 layout

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tvx/proof_verify.h"

namespace tvx::fuzz {

struct JobCall {
  BlockHeaderParams header{};
  std::vector<uint8_t> bytes;
  uint32_t cert_version = 1;
  uint32_t bits_override = 0;
  bool strips_in_range = true;  // every strip value of the tile lies in [-64, 64]
  bool admissible = false;      // the configuration passes every mining rule
};

// None when the input names no small job: a pattern that does not parse, spans more than 128
// rows, or leaves no place for the tile.
std::optional<JobCall> job_call(std::span<const uint8_t> input);

}  // namespace tvx::fuzz
