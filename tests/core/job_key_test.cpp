// Canonical header bytes and the job key (Parts 1.1, 6.5).
#include "core/job_key.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fixes the byte layout that the job key is hashed from. The block header becomes 76 bytes, the
// mining config 52 bytes, and job_header joins them in that order into the 128 bytes that job_key
// hashes without a key. Both forms of job_key, from the structures and from the finished bytes,
// must agree, and a change to a header or config field must change the key.
BlockHeaderParams sample_header() {
  BlockHeaderParams h{};
  h.version = 0x20000004;
  for (int i = 0; i < 32; ++i) h.prev_block_hash[i] = uint8_t(i);
  for (int i = 0; i < 32; ++i) h.merkle_root[i] = uint8_t(0x80 + i);
  h.time = 0x65432100;
  h.bits = 0x1d00ffff;
  return h;
}

tvx::MiningConfig sample_config() {
  tvx::MiningConfig c;
  c.rows_pattern = {1, 4, 4, 1, 4, 1};
  c.cols_pattern = {1, 8, 8, 1, 8, 1};
  c.k = 4096;
  c.noise_rank = 256;
  return c;
}

TEST(JobKey, CanonicalHeaderBytes) {
  const tvx::HeaderBytes b = tvx::canonical_header_bytes(sample_header());
  // Integers are written low byte first, so version 0x20000004 starts with 04 and ends with 20.
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0x20);
  for (int i = 0; i < 32; ++i) {
    // The sample hash holds its own indices, so a reversed copy puts 31 at offset 4 and 0 at
    // offset 35.
    EXPECT_EQ(b[4 + i], uint8_t(31 - i)) << i;          // prev_block_hash reversed
    EXPECT_EQ(b[36 + i], uint8_t(0x80 + 31 - i)) << i;  // merkle_root reversed
  }
  EXPECT_EQ(b[68], 0x00);
  EXPECT_EQ(b[69], 0x21);
  EXPECT_EQ(b[70], 0x43);
  EXPECT_EQ(b[71], 0x65);
  EXPECT_EQ(b[72], 0xff);
  EXPECT_EQ(b[73], 0xff);
  EXPECT_EQ(b[74], 0x00);
  EXPECT_EQ(b[75], 0x1d);
}

TEST(JobKey, JobHeaderIsHeaderThenConfig) {
  const tvx::JobHeader jh = tvx::job_header(sample_header(), sample_config());
  const tvx::HeaderBytes h = tvx::canonical_header_bytes(sample_header());
  const tvx::ConfigBytes c = tvx::config_bytes(sample_config());
  EXPECT_EQ(0, std::memcmp(jh.data(), h.data(), 76));
  EXPECT_EQ(0, std::memcmp(jh.data() + 76, c.data(), 52));
}

TEST(JobKey, IsPlainHashOfThe128Bytes) {
  const tvx::JobHeader jh = tvx::job_header(sample_header(), sample_config());
  const tvx::b3::Bytes32 want = tvx::b3::hash(jh);
  EXPECT_EQ(tvx::job_key(sample_header(), sample_config()), want);
  EXPECT_EQ(tvx::job_key(std::span<const uint8_t, 128>(jh)), want);
}

TEST(JobKey, EveryInputMatters) {
  const tvx::b3::Bytes32 base = tvx::job_key(sample_header(), sample_config());
  BlockHeaderParams h = sample_header();
  h.prev_block_hash[5] ^= 1;
  EXPECT_NE(tvx::job_key(h, sample_config()), base);
  // Starting again from the sample undoes the earlier change, so the difference can come only from
  // bits.
  h = sample_header();
  h.bits = 0x207fffff;
  EXPECT_NE(tvx::job_key(h, sample_config()), base);
  tvx::MiningConfig c = sample_config();
  c.noise_rank = 128;
  EXPECT_NE(tvx::job_key(sample_header(), c), base);
}

}  // namespace
