#pragma once
// The jackpot value: the BLAKE3 keyed hash of the 64-byte tile message under the
// jackpot key (the A noise key).

#include <array>
#include <cstdint>

#include "core/blake3.h"
#include "core/tile_message.h"

namespace tvx {

using JackpotMessage = std::array<uint8_t, 64>;

// Word 0 first, each word little-endian.
JackpotMessage jackpot_message(const TileMessage& msg);

// keyed_hash(key, jackpot_message(msg)); read as a little-endian 256-bit number by the difficulty check.
b3::Bytes32 jackpot_value(const TileMessage& msg, const b3::Bytes32& jackpot_key);

}  // namespace tvx
