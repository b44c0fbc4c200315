// The noise key chain, factor rows and column pairs against digests of the b3sum tool: every
// message is laid out here byte by byte and hashed outside the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/noise.h"
#include "test_support.h"

namespace {

using tvx::b3::Bytes32;
using Bytes = std::vector<uint8_t>;

Bytes32 filled(uint8_t seed) {
  Bytes32 b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + 29 * i);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytes(const Bytes32& b) { return Bytes(b.begin(), b.end()); }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes32 from_hex(const std::string& hex) {
  Bytes32 out{};
  EXPECT_EQ(hex.size(), 64u) << hex;
  for (std::size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i) {
    out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// The tool's digest, plain or keyed.
Bytes32 b3sum(const Bytes& message, const Bytes32* key = nullptr) {
  return from_hex(tvx::test::b3sum(message, key));
}

const Bytes kALabel = cat({text("A_tensor"), zeros(24)});
const Bytes kBtLabel = cat({text("B_tensor"), zeros(24)});

class NoiseVectors : public testing::Test {
 protected:
  void SetUp() override {
    if (!tvx::test::have_b3sum())
      GTEST_SKIP() << "b3sum is not installed (scripts/setup installs it)";
  }
  const Bytes32 job_key = filled(1), hash_a = filled(2), hash_b = filled(3);
};

TEST_F(NoiseVectors, BindingKeysAndLabels) {
  EXPECT_EQ(tvx::kABindingKey, b3sum(text("tavix/cert-v3/noise-seed/A")));
  EXPECT_EQ(tvx::kBtBindingKey, b3sum(text("tavix/cert-v3/noise-seed/B")));
  EXPECT_EQ(bytes(tvx::kANoiseLabel), kALabel);
  EXPECT_EQ(bytes(tvx::kBtNoiseLabel), kBtLabel);
}

TEST_F(NoiseVectors, KeyChain) {
  const uint32_t m = 300, n = 70000;
  const Bytes32 a_binding = b3sum(text("tavix/cert-v3/noise-seed/A"));
  const Bytes32 bt_binding = b3sum(text("tavix/cert-v3/noise-seed/B"));
  const Bytes32 a_seed = b3sum(cat({bytes(hash_a), le32(m), zeros(28)}), &a_binding);
  const Bytes32 bt_seed = b3sum(cat({bytes(hash_b), le32(n), zeros(28)}), &bt_binding);
  const Bytes32 bt_key = b3sum(cat({bytes(job_key), bytes(bt_seed)}));
  const tvx::NoiseKeys v3 = tvx::noise_keys(job_key, hash_a, hash_b, m, n, true, nullptr);
  EXPECT_EQ(v3.bt, bt_key);
  EXPECT_EQ(v3.a, b3sum(cat({bytes(bt_key), bytes(a_seed)})));

  // Without V3 the seeds are the commitments.
  const Bytes32 plain_bt = b3sum(cat({bytes(job_key), bytes(hash_b)}));
  const tvx::NoiseKeys plain = tvx::noise_keys(job_key, hash_a, hash_b, m, n, false, nullptr);
  EXPECT_EQ(plain.bt, plain_bt);
  EXPECT_EQ(plain.a, b3sum(cat({bytes(plain_bt), bytes(hash_a)})));

  // Mixture of experts: the routing root and the keyed end offsets enter the A seed.
  const Bytes32 hash_routing = filled(4);
  const std::vector<uint32_t> offsets = {3, 3, 6};
  const tvx::MoeNoiseData moe{offsets, hash_routing};
  const Bytes32 keyed_offsets = b3sum(cat({le32(3), le32(3), le32(6)}), &job_key);
  const Bytes32 routing = b3sum(cat({bytes(hash_routing), bytes(keyed_offsets)}));
  const Bytes32 moe_seed = b3sum(cat({bytes(a_seed), bytes(routing)}));
  const tvx::NoiseKeys keys = tvx::noise_keys(job_key, hash_a, hash_b, m, n, true, &moe);
  EXPECT_EQ(keys.bt, bt_key);
  EXPECT_EQ(keys.a, b3sum(cat({bytes(bt_key), bytes(moe_seed)})));
}

// Block t of a factor stream is keyed_hash(K, LE32(t + 1) || Z(28) || label); row i of rank r
// is its bytes [i r, i r + r), each b read as (b & 63) - 32.
TEST_F(NoiseVectors, FactorRows) {
  const Bytes32 key = filled(20);
  const uint16_t rank = 64;
  const std::vector<uint64_t> rows = {0, 5, uint64_t{1} << 20};
  for (const auto& [label, label_bytes] :
       {std::pair(tvx::kANoiseLabel, kALabel), std::pair(tvx::kBtNoiseLabel, kBtLabel)}) {
    const tvx::FactorRows got = tvx::factor_rows(key, label, rank, rows);
    ASSERT_EQ(got.count(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (uint32_t half = 0; half < 2; ++half) {
        const uint32_t block = uint32_t(rows[i] * rank / 32 + half);
        const Bytes32 digest = b3sum(cat({le32(block + 1), zeros(28), label_bytes}), &key);
        for (std::size_t j = 0; j < 32; ++j) {
          EXPECT_EQ(got.row(i)[32 * half + j], int8_t((digest[j] & 63) - 32))
              << "row " << rows[i] << " value " << 32 * half + j;
        }
      }
    }
  }
}

// Group g is keyed_hash(K, Z(4) || LE32(g + 1) || Z(24) || label); pair 8 g + i comes from its
// word i. k = 12 uses half of group 1.
TEST_F(NoiseVectors, ColumnPairs) {
  const Bytes32 key = filled(22);
  const uint32_t k = 12;
  for (uint16_t rank : {uint16_t{32}, uint16_t{256}}) {
    const std::vector<tvx::ColumnPair> got = tvx::column_pairs(key, tvx::kBtNoiseLabel, rank, k);
    ASSERT_EQ(got.size(), k);
    for (uint32_t g = 0; g < 2; ++g) {
      const Bytes32 digest = b3sum(cat({zeros(4), le32(g + 1), zeros(24), kBtLabel}), &key);
      for (uint32_t i = 0; i < 8 && 8 * g + i < k; ++i) {
        const uint32_t w = uint32_t(digest[4 * i]) | uint32_t(digest[4 * i + 1]) << 8 |
                           uint32_t(digest[4 * i + 2]) << 16 | uint32_t(digest[4 * i + 3]) << 24;
        const uint32_t x = w & (rank - 1);
        const uint32_t y = x ^ uint32_t(1 + ((uint64_t(w) * (rank - 1)) >> 32));
        EXPECT_EQ(got[8 * g + i], (tvx::ColumnPair{x, y}))
            << "rank " << rank << " pair " << 8 * g + i;
      }
    }
  }
}

}  // namespace
