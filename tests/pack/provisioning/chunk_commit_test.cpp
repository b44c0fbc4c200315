// Commitments of the pack: the host hash and commit, the GEMM module's merkle launcher and the
// proof writer's level and root kernels, against the shared chunk tree, the verifier's proof
// root and the BLAKE3 library itself.

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include "core/chunk_tree.h"
#include "core/membership_proof.h"
#include "pack/kernels/kpack_hash.h"
#include "pack/kernels/tc_gemm_commit.h"
#include "pack/provisioning/host_hash.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

using pack::DeviceBuffer;
using pack::HashMode;

// Checks several ways of computing one BLAKE3 tree against each other. The host functions are
// compared with the library, the GEMM module's launcher with the host commitment and with the root
// a verifier derives, and the proof writer's kernels, chained here by hand, with the library
// again. The launchers return a status at once and their output is read after finish has waited
// for the device. Commitments pad the last chunk with zeros while plain hashes do not, and the
// tests keep the two apart.
std::vector<std::uint8_t> stream_bytes(std::size_t count, std::uint32_t seed) {
  const std::vector<std::int8_t> values = matrix_bytes(count, seed);
  return {values.begin(), values.end()};
}

// BLAKE3 of the bytes as the library hashes them, keyed or not.
b3::Bytes32 library_hash(const std::uint8_t* key, const std::vector<std::uint8_t>& bytes) {
  blake3_hasher hasher;
  // A null key selects the unkeyed hash, which lets the callers cover both modes with one
  // function.
  if (key != nullptr) {
    blake3_hasher_init_keyed(&hasher, key);
  } else {
    blake3_hasher_init(&hasher);
  }
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  b3::Bytes32 out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// The root the verifier computes for a proof that opens every chunk of the stream.
b3::Bytes32 verifier_root(const b3::Bytes32& key, const std::vector<std::uint8_t>& stream) {
  MerkleProof proof;
  proof.num_leaves = leaf_count(stream.size());
  for (std::uint64_t i = 0; i < proof.num_leaves; ++i) {
    // The chunk starts zeroed and the copy stops at the end of the stream, so a short last chunk
    // is padded with zeros, as the commitment requires.
    Chunk chunk{};
    std::memcpy(chunk.data(), stream.data() + 1024 * i,
                std::min<std::size_t>(1024, stream.size() - 1024 * i));
    proof.leaves.push_back(chunk);
    proof.leaf_indices.push_back(i);
  }
  // With every chunk opened there is nothing left to supply as a sibling, so the proof carries
  // none and the root follows from the leaves alone.
  const std::optional<b3::Bytes32> root = proof_root(proof, key);
  EXPECT_TRUE(root.has_value());
  return root.value_or(b3::Bytes32{});
}

// Has to come before a result is read, as the launches only queue work. The assertion returns from
// this helper and not from the test, so a failure is recorded and the test goes on.
void finish() { ASSERT_EQ(gpu::device_synchronize(), gpu::success); }

class Commitments : public PackDeviceTest {
 protected:
  const b3::Bytes32 key = test_key(21);
};

TEST_F(Commitments, HostHashAndCommitAreBlake3OfThePaddedStream) {
  struct Case {
    std::size_t length;
    std::size_t padded;
  };
  // 1500 bytes hash as themselves and 548 zeros; 1024 is the single-chunk root.
  for (const Case c : {Case{1, 1024}, Case{1024, 1024}, Case{1500, 2048}, Case{5000, 5120}}) {
    const std::vector<std::uint8_t> bytes = stream_bytes(c.length, 3);
    std::vector<std::uint8_t> padded = bytes;
    padded.resize(c.padded, 0);
    EXPECT_EQ(pack::host_commit(HashMode::keyed, key, bytes), library_hash(key.data(), padded))
        << c.length;
    EXPECT_EQ(pack::host_commit(HashMode::plain, key, bytes), library_hash(nullptr, padded))
        << c.length;
    // The hash takes the bytes without padding, so for 1500 bytes it differs from the commitment
    // above, which covers 2048.
    EXPECT_EQ(pack::host_hash(HashMode::keyed, key, bytes), library_hash(key.data(), bytes));
    EXPECT_EQ(pack::host_hash(HashMode::plain, key, bytes), library_hash(nullptr, bytes));
  }
  // An empty stream commits to all zeros and not to the BLAKE3 hash of no input.
  EXPECT_EQ(pack::host_commit(HashMode::keyed, key, {}), b3::Bytes32{});
}

// One odd count is 33 chunks: its levels (33, 17, 9, 5, 3, 2) fill more than the scratch if
// they are laid out one after another.
TEST_F(Commitments, GpuCommitmentEqualsHostCommitAndTheVerifiersRoot) {
  // Two chunks go from the leaves straight to the root. The odd counts leave a value without a
  // partner on some level, which must move up unchanged: 3001 shrinks to 1501, 751, 376 and so on.
  for (const std::uint64_t chunks : {2u, 3u, 33u, 65u, 3001u}) {
    const std::vector<std::uint8_t> stream = stream_bytes(1024 * chunks, std::uint32_t(chunks));
    DeviceBuffer data = device_copy(stream);
    DeviceBuffer scratch = device_array<std::uint8_t>(tc_gemm::merkle_scratch_size(stream.size()), 0);
    DeviceBuffer root = device_array<std::uint8_t>(32, 0);
    ASSERT_EQ(tc_gemm::launch_merkle(nullptr, data.as<std::uint8_t>(), stream.size(), key.data(),
                                     scratch.as<std::uint8_t>(), root.as<std::uint8_t>()),
              tc_gemm::merkle_ok);
    finish();
    b3::Bytes32 gpu_root;
    const auto bytes = read_device<std::uint8_t>(root.get(), 32);
    std::copy(bytes.begin(), bytes.end(), gpu_root.begin());
    // The host commitment and the verifier's root are computed along separate paths, so an error
    // in one of them would not hide an error in the launcher.
    EXPECT_EQ(gpu_root, pack::host_commit(HashMode::keyed, key, stream)) << chunks;
    EXPECT_EQ(gpu_root, verifier_root(key, stream)) << chunks;
  }
}

TEST_F(Commitments, ScratchHoldsTwoValuesPerChunkAndTwoMore) {
  EXPECT_EQ(tc_gemm::merkle_scratch_size(2048), 192u);
  // The size is (whole chunks + 1) * 64 bytes. For 33 chunks that is 2176 bytes, or 68 values of
  // 32, while the levels 33 + 17 + 9 + 5 + 3 + 2 add up to 69. Levels therefore have to reuse
  // space.
  EXPECT_EQ(tc_gemm::merkle_scratch_size(1024 * 33), 34u * 64);
  // Counts whole chunks: 1500 / 1024 is 1, which gives 2 * 64.
  EXPECT_EQ(tc_gemm::merkle_scratch_size(1500), 128u);
}

TEST_F(Commitments, MerkleLauncherRefusesBadArgumentsBeforeAnyLaunch) {
  DeviceBuffer data = device_array<std::uint8_t>(4096, 1);
  DeviceBuffer scratch = device_array<std::uint8_t>(512, 0);
  // Filled with a known byte so that a launch made in spite of the refusal would show in the root.
  DeviceBuffer root = device_array<std::uint8_t>(32, 0x55);
  const auto* d = data.as<std::uint8_t>();
  auto* s = scratch.as<std::uint8_t>();
  auto* r = root.as<std::uint8_t>();
  const std::uint8_t* k = key.data();
  struct Case {
    std::string name;
    std::function<int()> call;
  };
  // The launcher takes two or more whole chunks, so 0, 1024 and 1500 bytes are refused. The null
  // cases use 2048, a valid length, which leaves the null pointer as the one reason.
  const Case cases[] = {
      {"one chunk", [&] { return tc_gemm::launch_merkle(nullptr, d, 1024, k, s, r); }},
      {"no bytes", [&] { return tc_gemm::launch_merkle(nullptr, d, 0, k, s, r); }},
      {"1500 bytes", [&] { return tc_gemm::launch_merkle(nullptr, d, 1500, k, s, r); }},
      {"null data", [&] { return tc_gemm::launch_merkle(nullptr, nullptr, 2048, k, s, r); }},
      {"null key", [&] { return tc_gemm::launch_merkle(nullptr, d, 2048, nullptr, s, r); }},
      {"null scratch", [&] { return tc_gemm::launch_merkle(nullptr, d, 2048, k, nullptr, r); }},
      {"null root", [&] { return tc_gemm::launch_merkle(nullptr, d, 2048, k, s, nullptr); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), tc_gemm::merkle_invalid) << c.name;
  // Waits first, so that work queued by mistake would have reached the root before it is read.
  finish();
  for (std::uint8_t b : read_device<std::uint8_t>(root.get(), 32)) ASSERT_EQ(b, 0x55);
  // The one-chunk stream's commitment is the host's business.
  const std::vector<std::uint8_t> one = read_device<std::uint8_t>(data.get(), 1024);
  EXPECT_EQ(pack::host_commit(HashMode::keyed, key, one), library_hash(key.data(), one));
}

TEST_F(Commitments, AFailedLevelLaunchIsReportedWithTheModulesText) {
  DeviceBuffer data = device_array<std::uint8_t>(3 * 1024, 1);
  DeviceBuffer scratch = device_array<std::uint8_t>(tc_gemm::merkle_scratch_size(3 * 1024), 0);
  DeviceBuffer root = device_array<std::uint8_t>(32, 0);
  // Launches: the leaves, the level of two, the root.
  for (unsigned n = 1; n <= 3; ++n) {
    // Failing launch n also shows that the ones before it do not hide the error: with n = 3 the
    // leaves and the level succeed and the launcher must still report merkle_failed.
    ASSERT_EQ(tvx_sim_fail_nth(TVX_SIM_OP_LAUNCH, n, gpu::error_launch_failure), 0);
    EXPECT_EQ(tc_gemm::launch_merkle(nullptr, data.as<std::uint8_t>(), 3 * 1024, key.data(),
                                     scratch.as<std::uint8_t>(), root.as<std::uint8_t>()),
              tc_gemm::merkle_failed)
        << n;
    EXPECT_EQ(std::string(tc_gemm::merkle_error_text()), "merkle launch failed");
    tvx_sim_reset();
  }
}

// The proof writer's kernels also hash what the commitments never give them: short chunks
// (hashed as BLAKE3 hashes them, not zero-padded) and the empty input; 257 chunks put the short
// one alone in a second kernel block, after a block of whole chunks read through the stage.
TEST_F(Commitments, ProofWriterKernelsHashShortChunksAsBlake3Does) {
  const TreeKey keyed = TreeKey::keyed(key), plain = TreeKey::plain();
  for (const std::size_t length : {0u, 1u, 64u, 65u, 1000u, 1024u, 1025u, 2047u, 2048u, 2100u,
                                   3072u, 257u * 1024 - 24}) {
    const std::vector<std::uint8_t> bytes = stream_bytes(length, 7);
    // Allocates at least one byte, since the single-chunk launcher refuses a null pointer even
    // when the length is 0.
    DeviceBuffer data = device_array<std::uint8_t>(std::max<std::size_t>(length, 1), 0);
    if (length != 0) write_device(data.get(), bytes);
    // Empty input counts as one chunk here, which sends it to the single-root kernel below.
    const std::uint64_t chunks = std::max<std::uint64_t>(leaf_count(length), 1);
    // Two buffers take turns: a level is read from one and written to the other, so a parent
    // cannot overwrite a child that is still to be read.
    DeviceBuffer levels[2] = {device_array<std::uint8_t>(32 * chunks, 0),
                              device_array<std::uint8_t>(32 * chunks, 0)};
    DeviceBuffer root = device_array<std::uint8_t>(32, 0);
    for (const TreeKey* tree : {&keyed, &plain}) {
      const std::uint32_t* words = tree->words.data();
      auto* out = root.as<std::uint8_t>();
      // In BLAKE3 the last compression is marked as the root. A single chunk is its own root and
      // so needs a separate kernel instead of leaf values followed by a pair.
      if (chunks == 1) {
        ASSERT_EQ(kpack_hash::launch_root_single(nullptr, data.as<std::uint8_t>(),
                                                 std::uint32_t(length), words, tree->flags, out),
                  kpack_hash::launch_ok);
      } else {
        ASSERT_EQ(kpack_hash::launch_leaf_cvs(nullptr, data.as<std::uint8_t>(), length, chunks,
                                              words, tree->flags, levels[0].as<std::uint8_t>()),
                  kpack_hash::launch_ok);
        int from = 0;
        // An odd value moves up alone, so the count halves rounding up: 257, 129, 65, 33, 17, 9,
        // 5, 3, 2. It stops at two because the last pair must go through the root kernel, not an
        // ordinary parent level.
        for (std::uint32_t count = std::uint32_t(chunks); count > 2; count = count / 2 + count % 2) {
          ASSERT_EQ(kpack_hash::launch_parent_level(nullptr, levels[from].as<std::uint8_t>(), count,
                                                    words, tree->flags,
                                                    levels[1 - from].as<std::uint8_t>()),
                    kpack_hash::launch_ok);
          from = 1 - from;
        }
        // The latest level is in the buffer that from names, whatever the number of levels; its
        // two values of 32 bytes are the root's left and right children.
        const auto* pair = levels[from].as<std::uint8_t>();
        ASSERT_EQ(kpack_hash::launch_root_pair(nullptr, pair, pair + 32, words, tree->flags, out),
                  kpack_hash::launch_ok);
      }
      finish();
      const auto got = read_device<std::uint8_t>(root.get(), 32);
      const b3::Bytes32 want = library_hash(tree == &keyed ? key.data() : nullptr, bytes);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()))
          << length << (tree == &keyed ? " keyed" : " plain");
    }
  }
}

TEST_F(Commitments, ProofWriterLaunchersRefuseBadArguments) {
  DeviceBuffer buffer = device_array<std::uint8_t>(4096, 0x55);
  const auto* in = buffer.as<std::uint8_t>();
  // Input and output are halves of one buffer with the same fill, so the single scan at the end
  // covers both.
  auto* out = buffer.as<std::uint8_t>() + 2048;
  const std::uint32_t* w = TreeKey::keyed(key).words.data();
  struct Case {
    std::string name;
    std::function<int()> call;
  };
  // 2048 bytes are two chunks, so a count of 3 contradicts the length. A level of one has nothing
  // to pair, and 1025 bytes no longer fit a single chunk. Null data is refused even with length 0.
  const Case cases[] = {
      {"leaves: chunks do not match the length",
       [&] { return kpack_hash::launch_leaf_cvs(nullptr, in, 2048, 3, w, 16, out); }},
      {"leaves: no chunks", [&] { return kpack_hash::launch_leaf_cvs(nullptr, in, 0, 0, w, 16, out); }},
      {"leaves: null key",
       [&] { return kpack_hash::launch_leaf_cvs(nullptr, in, 1024, 1, nullptr, 16, out); }},
      {"level of one", [&] { return kpack_hash::launch_parent_level(nullptr, in, 1, w, 16, out); }},
      {"level: null out",
       [&] { return kpack_hash::launch_parent_level(nullptr, in, 4, w, 16, nullptr); }},
      {"pair: null right",
       [&] { return kpack_hash::launch_root_pair(nullptr, in, nullptr, w, 16, out); }},
      {"single: 1025 bytes",
       [&] { return kpack_hash::launch_root_single(nullptr, in, 1025, w, 16, out); }},
      {"single: null data",
       [&] { return kpack_hash::launch_root_single(nullptr, nullptr, 0, w, 16, out); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), kpack_hash::launch_invalid) << c.name;
  finish();
  for (std::uint8_t b : read_device<std::uint8_t>(buffer.get(), 4096)) ASSERT_EQ(b, 0x55);
}

}  // namespace
}  // namespace tvx::pack_test
