// The pack's job derivation against the hash chain written out by hand.
#include "core/derive_job.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "test_support.h"

namespace {

using tvx::b3::Bytes32;

// Rebuilds the job derivation from plain and keyed hashes and compares it with derive_job. The
// hash of the 128 header bytes is the job key, which keys the padded hashes of A and B^T; these
// become the noise seeds, directly or through bound_seed. The keys form a chain: the B^T noise key
// comes from the job key and the B^T seed, and the A noise key from that result and the A seed, so
// the order of the two steps matters.
Bytes32 hash_of(const Bytes32& first, const Bytes32& second) {
  std::array<uint8_t, 64> in;
  std::copy(first.begin(), first.end(), in.begin());
  std::copy(second.begin(), second.end(), in.begin() + 32);
  return tvx::b3::hash(in);
}

// Pads by arithmetic and not through the chunk tree, so the expected value stays independent: 2100
// bytes become 3123 / 1024 = 3 chunks, or 3072 bytes.
Bytes32 padded_keyed_hash(const Bytes32& key, std::vector<uint8_t> bytes) {
  bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0);
  return tvx::b3::keyed_hash(key, bytes);
}

Bytes32 bound_seed(std::string_view context, const Bytes32& commitment, uint32_t dimension) {
  // Bytes 0..31 hold the commitment, 32..35 the dimension in little-endian order, and the rest
  // must be zero because the whole block is hashed.
  std::array<uint8_t, 64> in{};
  std::copy(commitment.begin(), commitment.end(), in.begin());
  for (int i = 0; i < 4; ++i) in[32 + i] = uint8_t(dimension >> (8 * i));
  const Bytes32 binding_key =
      tvx::b3::hash({reinterpret_cast<const uint8_t*>(context.data()), context.size()});
  return tvx::b3::keyed_hash(binding_key, in);
}

struct Job {
  std::array<uint8_t, 128> header;
  std::vector<uint8_t> a, bt;
  uint32_t m = 3, n = 2, k = 700;  // A spans 3 chunks, the last one short
};

Job sample_job() {
  Job job;
  const auto h = tvx::test::random_bytes(128, 1);
  std::copy(h.begin(), h.end(), job.header.begin());
  job.a = tvx::test::random_bytes(job.m * job.k, 2);
  job.bt = tvx::test::random_bytes(job.n * job.k, 3);
  return job;
}

TEST(DeriveJob, FollowsTheKeyChainForEachCertificateVersion) {
  const Job job = sample_job();
  const Bytes32 job_key = tvx::b3::hash(job.header);
  const Bytes32 hash_a = padded_keyed_hash(job_key, job.a);
  const Bytes32 hash_b = padded_keyed_hash(job_key, job.bt);
  for (uint32_t version : {1u, 2u, 3u}) {
    const bool v3 = version == 3;
    // Only version 3 binds a dimension into the seed, m for A and n for B^T, each under its own
    // context string. Versions 1 and 2 use the padded hashes as they are.
    const Bytes32 a_seed = v3 ? bound_seed("tavix/cert-v3/noise-seed/A", hash_a, job.m) : hash_a;
    const Bytes32 bt_seed = v3 ? bound_seed("tavix/cert-v3/noise-seed/B", hash_b, job.n) : hash_b;
    const auto got = tvx::derive_job(job.header, job.a, job.bt, job.m, job.n, job.k, version);
    ASSERT_TRUE(got.has_value()) << "version " << version;
    EXPECT_EQ(got->job_key, job_key);
    EXPECT_EQ(got->bt_noise_key, hash_of(job_key, bt_seed)) << "version " << version;
    EXPECT_EQ(got->a_noise_key, hash_of(got->bt_noise_key, a_seed)) << "version " << version;
  }
}

TEST(DeriveJob, EveryHeaderByteReachesTheKeys) {
  const Job job = sample_job();
  const auto base = tvx::derive_job(job.header, job.a, job.bt, job.m, job.n, job.k, 3).value();
  // Both ends of the header, and the two bytes either side of offset 76, where the block header
  // gives way to the mining config.
  for (std::size_t at : {0u, 75u, 76u, 127u}) {
    Job changed = job;
    changed.header[at] ^= 0x40;
    const auto other =
        tvx::derive_job(changed.header, job.a, job.bt, job.m, job.n, job.k, 3).value();
    EXPECT_NE(other.job_key, base.job_key) << "byte " << at;
    EXPECT_NE(other.a_noise_key, base.a_noise_key) << "byte " << at;
    EXPECT_NE(other.bt_noise_key, base.bt_noise_key) << "byte " << at;
  }
}

TEST(DeriveJob, RefusesBuffersOfAnotherSize) {
  const Job job = sample_job();
  const std::vector<uint8_t> short_a(job.a.begin(), job.a.end() - 1);
  const auto a = tvx::derive_job(job.header, short_a, job.bt, job.m, job.n, job.k, 3);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "A holds 2099 bytes, not m*k = 3*700");
  // Raising n and keeping the buffer makes the expected size 3 * 700 = 2100 against the 1400 bytes
  // held.
  const auto bt = tvx::derive_job(job.header, job.a, job.bt, job.m, job.n + 1, job.k, 3);
  ASSERT_FALSE(bt.has_value());
  EXPECT_EQ(bt.error().message(), "B^T holds 1400 bytes, not n*k = 3*700");
}

}  // namespace
