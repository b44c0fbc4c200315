#include "shapes.h"

namespace tvx::tool {

namespace {

// count offsets: runs of `pair` consecutive ones, `step` apart.
std::vector<uint32_t> offsets(uint32_t count, uint32_t step = 1, uint32_t pair = 1) {
  std::vector<uint32_t> v;
  // offsets(8) gives 0 to 7; offsets(64, 8, 2) gives 0, 1, 8, 9 and so on to 248, 249, within
  // gemm's 256 columns.
  for (uint32_t i = 0; v.size() < count; ++i) {
    for (uint32_t j = 0; j < pair && v.size() < count; ++j) v.push_back(i * step + j);
  }
  return v;
}

}  // namespace

const std::map<std::string, Shape>& presets() {
  static const std::map<std::string, Shape> p = {
      {"small", {64, 64, 1024, 32, offsets(8), offsets(4), 0x1e0fffff, "tile kernels"}},
      {"16x16", {64, 64, 1024, 32, offsets(16), offsets(16), 0x1f000200, "tile kernels"}},
      {"gemm", {128, 256, 2048, 128, {0, 8}, offsets(64, 8, 2), 0x1f000080, "GEMM"}},
  };
  return p;
}

}  // namespace tvx::tool
