// The device BLAKE3 compression against the host BLAKE3 library: chaining values for random
// inputs, and the extendable output of a keyed hash, computed in a kernel and on the host.

#include <blake3.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/blake3.h"
#include "device_test.h"
#include "kernels/blake3_kernels.h"
#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/word_types.h"

namespace tvx::device_tests {
namespace {

struct Cases {
  std::vector<std::uint32_t> cvs, blocks, lengths, flags, out;
  std::vector<std::uint64_t> counters;

  void add(const std::array<std::uint32_t, 8>& cv, const std::array<std::uint32_t, 16>& block,
           std::uint64_t counter, std::uint32_t length, std::uint32_t flag) {
    cvs.insert(cvs.end(), cv.begin(), cv.end());
    blocks.insert(blocks.end(), block.begin(), block.end());
    counters.push_back(counter);
    lengths.push_back(length);
    flags.push_back(flag);
  }

  unsigned count() const { return static_cast<unsigned>(counters.size()); }

  int run() {
    out.assign(16 * counters.size(), 0);
    return finish(launch_blake3_compress(cvs.data(), blocks.data(), counters.data(),
                                         lengths.data(), flags.data(), out.data(), count(),
                                         nullptr));
  }
};

std::array<std::uint8_t, 64> block_bytes(const std::uint32_t* words) {
  std::array<std::uint8_t, 64> bytes;
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

class Blake3CompressTest : public DeviceTest {};

TEST_F(Blake3CompressTest, ChainingValuesMatchTheHostLibrary) {
  std::mt19937_64 random(1);
  Cases cases;
  for (int i = 0; i < 150; ++i) {
    std::array<std::uint32_t, 8> cv;
    std::array<std::uint32_t, 16> block;
    for (auto& w : cv) w = static_cast<std::uint32_t>(random());
    for (auto& w : block) w = static_cast<std::uint32_t>(random());
    // Counters above 2^32 check the high word; lengths and flags span their ranges.
    cases.add(cv, block, i % 3 == 0 ? random() : random() % 4096,
              static_cast<std::uint32_t>(random() % 65), static_cast<std::uint32_t>(random() % 128));
  }
  ASSERT_EQ(cases.run(), 0) << fault_text();
  for (unsigned i = 0; i < cases.count(); ++i) {
    b3::Words8 cv;
    for (int w = 0; w < 8; ++w) cv[w] = cases.cvs[8 * i + w];
    const auto bytes = block_bytes(&cases.blocks[16 * i]);
    const b3::Words8 expected = b3::compress(cv, bytes.data(), cases.counters[i],
                                             static_cast<std::uint8_t>(cases.lengths[i]),
                                             static_cast<std::uint8_t>(cases.flags[i]));
    for (int w = 0; w < 8; ++w) EXPECT_EQ(cases.out[16 * i + w], expected[w]) << "case " << i;

    // The same code called on the host.
    dev::Words8 host_cv;
    for (int w = 0; w < 8; ++w) host_cv.words[w] = cv[w];
    std::uint32_t block[16];
    for (int w = 0; w < 16; ++w) block[w] = cases.blocks[16 * i + w];
    const dev::Words8 host = dev::blake3_compress_cv(host_cv, block, cases.counters[i],
                                                     cases.lengths[i], cases.flags[i]);
    for (int w = 0; w < 8; ++w) EXPECT_EQ(host.words[w], expected[w]) << "case " << i;
  }
}

TEST_F(Blake3CompressTest, FullOutputIsTheKeyedHashsExtendableOutput) {
  // Output block i of the keyed hash of the empty input: the root compression of an empty
  // block with counter i.
  std::array<std::uint8_t, 32> key;
  dev::nk_u8x32 device_key;
  for (int i = 0; i < 32; ++i) device_key.bytes[i] = key[i] = static_cast<std::uint8_t>(7 * i + 3);
  // The key in word form, as kernels read an nk_u8x32.
  const dev::Words8 words = dev::words_from_bytes(device_key);
  std::array<std::uint32_t, 8> key_words;
  for (int w = 0; w < 8; ++w) key_words[w] = words.words[w];
  ASSERT_EQ(key_words, b3::words_from_bytes(key));
  constexpr int blocks = 5;
  Cases cases;
  for (int i = 0; i < blocks; ++i) {
    cases.add(key_words, {}, static_cast<std::uint64_t>(i), 0,
              dev::blake3_chunk_start | dev::blake3_chunk_end | dev::blake3_root |
                  dev::blake3_keyed_hash);
  }
  ASSERT_EQ(cases.run(), 0) << fault_text();
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  std::uint8_t expected[64 * blocks];
  blake3_hasher_finalize(&hasher, expected, sizeof expected);
  for (int i = 0; i < 64 * blocks; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(cases.out[i / 4] >> (8 * (i % 4))), expected[i])
        << "output byte " << i;
  }
}

}  // namespace
}  // namespace tvx::device_tests
