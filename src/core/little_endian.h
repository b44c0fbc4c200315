#pragma once
// Little-endian stores and loads: every integer on the wire, in hashed messages and in records.

#include <cstddef>
#include <cstdint>

namespace tvx {

template <class T>
void store_le(uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = uint8_t(value >> (8 * i));
}

template <class T>
T load_le(const uint8_t* at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= T(at[i]) << (8 * i);
  return value;
}

}  // namespace tvx
