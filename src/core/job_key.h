#pragma once
// The job key: BLAKE3 of the 76 canonical header bytes followed by the 52 configuration bytes.

#include <array>
#include <cstdint>
#include <span>

#include "core/blake3.h"
#include "core/mining_config.h"
#include "tvx/proof_verify.h"

namespace tvx {

using HeaderBytes = std::array<uint8_t, 76>;
using JobHeader = std::array<uint8_t, 128>;

// version LE, prev_block_hash and merkle_root byte-reversed, time LE, bits LE.
HeaderBytes canonical_header_bytes(const BlockHeaderParams& header);

// The 128 job-key input bytes (the pack's job_header).
JobHeader job_header(const BlockHeaderParams& header, const MiningConfig& config);

b3::Bytes32 job_key(std::span<const uint8_t, 128> job_header);
b3::Bytes32 job_key(const BlockHeaderParams& header, const MiningConfig& config);

}  // namespace tvx
