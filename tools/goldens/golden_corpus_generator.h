#pragma once
// The pack's golden corpus, made from fixed inputs by the shared core: each vector's A and B
// are generated matrices, the noise, the tile message and the jackpot value are computed as
// the verifier computes them. The pack embeds the bytes this writes.

#include <cstdint>
#include <vector>

namespace tvx::goldens {

// One vector's tile: m rows of A, n columns of B, length k, noise rank r.
struct GoldenShape {
  uint32_t m, n, k, r;
};

inline constexpr GoldenShape kGoldenShapes[] = {
    {2, 16, 2048, 128},
    {4, 8, 1024, 64},
    {2, 10, 1024, 64},
};

// The corpus in the "TVXM" format, the same bytes on every run.
std::vector<uint8_t> generate_golden_corpus();

}  // namespace tvx::goldens
