#pragma once
// Strips: the first L bytes of a matrix row that a tile multiplies, one int8 value per byte.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace tvx {

using Strip = std::vector<uint8_t>;

// Every value of every A strip, then of every B^T strip, must lie in [-64, 64].
Status check_strip_values(std::span<const Strip> a_strips, std::span<const Strip> bt_strips);

}  // namespace tvx
