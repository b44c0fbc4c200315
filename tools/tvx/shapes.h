#pragma once
// The named mining shapes of tvx mine and tvx bench.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvx::tool {

struct Shape {
  uint32_t m, n, k, rank;
  std::vector<uint32_t> rows, cols;  // the tile's row and column offsets
  uint32_t bits;                     // an easy target for the shape on the CPU device
  const char* path;                  // the kernel path the shape's sessions take
};

// small (an 8 x 4 tile), 16x16, and gemm: the GEMM path's 2 x 64 tile (rows 0 and 8, columns
// 8i and 8i + 1) over one 128 x 256 block.
const std::map<std::string, Shape>& presets();

}  // namespace tvx::tool
