/*
 * Serialises the message words into 64 bytes by shifting, so the bytes hashed under the key are
 * the same on any host byte order.
 */
#include "core/jackpot.h"

namespace tvx {

JackpotMessage jackpot_message(const TileMessage& msg) {
  JackpotMessage out{};
  for (std::size_t w = 0; w < 16; ++w) {
    for (std::size_t b = 0; b < 4; ++b) out[4 * w + b] = uint8_t(msg[w] >> (8 * b));
  }
  return out;
}

b3::Bytes32 jackpot_value(const TileMessage& msg, const b3::Bytes32& jackpot_key) {
  const JackpotMessage bytes = jackpot_message(msg);
  return b3::keyed_hash(jackpot_key, bytes);
}

}  // namespace tvx
