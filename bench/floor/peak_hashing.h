#pragma once
// BLAKE3 work at the library's own best rate: its widest batch routine for independent
// compressions, and one compression after another for a chain that cannot be batched.

#include <cstddef>
#include <cstdint>

namespace tvx::peak {

// Inputs the library hashes side by side on this CPU (16 with AVX-512, 8 with AVX2).
std::size_t blake3_lanes();

// out[32 i ..] = the chaining value of the 1024-byte chunk chunks[i], counter i, keyed.
void hash_chunks(const uint8_t* const* chunks, std::size_t n, const uint32_t key[8],
                 uint8_t* out);

// out[32 i ..] = the keyed compression of the 64-byte block blocks[i] with `flags`, which
// covers parents (PARENT) and one-block messages (CHUNK_START | CHUNK_END | ROOT).
void hash_blocks(const uint8_t* const* blocks, std::size_t n, const uint32_t key[8],
                 uint8_t flags, uint8_t* out);

// `n` compressions of `block`, each starting from the output of the one before.
void compression_chain(uint32_t cv[8], const uint8_t block[64], std::size_t n);

}  // namespace tvx::peak
