#include "core/blake3.h"

#include <blake3.h>

#include <cstring>

extern "C" {
#include <blake3_impl.h>
}

namespace tvx::b3 {

namespace {

// The C library looks up the CPU's features on first use and keeps them in a plain global.
// Looking them up while the library loads, before any thread can hash, keeps concurrent first
// uses from racing on that global.
[[maybe_unused]] const bool cpu_features_known = [] {
  uint32_t cv[8] = {};
  const uint8_t block[kBlockLen] = {};
  blake3_compress_in_place(cv, block, kBlockLen, 0, 0);
  return true;
}();

// An input of one block at most is the root chunk's only compression: the hasher's state and
// its extendable output cost more than the compression itself.
Bytes32 one_block_hash(const Words8& key, std::span<const uint8_t> input, uint8_t flags) {
  uint8_t block[kBlockLen] = {};
  if (!input.empty()) std::memcpy(block, input.data(), input.size());
  return bytes_from_words(compress(key, block, 0, uint8_t(input.size()),
                                   flags | kChunkStart | kChunkEnd | kRoot));
}

}  // namespace

Bytes32 hash(std::span<const uint8_t> input) {
  if (input.size() <= kBlockLen) return one_block_hash(iv(), input, 0);
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, input.data(), input.size());
  Bytes32 out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

Bytes32 keyed_hash(const Bytes32& key, std::span<const uint8_t> input) {
  if (input.size() <= kBlockLen) return one_block_hash(words_from_bytes(key), input, kKeyedHash);
  blake3_hasher h;
  blake3_hasher_init_keyed(&h, key.data());
  blake3_hasher_update(&h, input.data(), input.size());
  Bytes32 out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

Words8 compress(const Words8& cv, const uint8_t block[kBlockLen], uint64_t counter,
                uint8_t block_len, uint8_t flags) {
  Words8 out = cv;
  blake3_compress_in_place(out.data(), block, block_len, counter, flags);
  return out;
}

const Words8& iv() {
  static const Words8 kIv = {IV[0], IV[1], IV[2], IV[3], IV[4], IV[5], IV[6], IV[7]};
  return kIv;
}

Words8 words_from_bytes(const Bytes32& bytes) {
  Words8 w;
  for (std::size_t i = 0; i < 8; ++i) {
    w[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
           uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
  }
  return w;
}

Bytes32 bytes_from_words(const Words8& words) {
  Bytes32 b;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) b[4 * i + j] = uint8_t(words[i] >> (8 * j));
  }
  return b;
}

}  // namespace tvx::b3
