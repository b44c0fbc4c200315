// Noise keys, factor rows, column pairs and noise strips.
#include "core/noise.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include <array>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "core/fault.h"

namespace {

using tvx::b3::Bytes32;

// Two fills from different seeds differ at every byte position, since both add the same 17 * i.
Bytes32 filled(uint8_t seed) {
  Bytes32 b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + 17 * i);
  return b;
}

// Four different values, so inputs passed or hashed in the wrong order give different keys and
// show up.
const Bytes32 kJobKey = filled(1), kHashA = filled(2), kHashB = filled(3), kHashRouting = filled(4);

Bytes32 hash_of(const Bytes32& first, const Bytes32& second) {
  std::array<uint8_t, 64> in;
  std::copy(first.begin(), first.end(), in.begin());
  std::copy(second.begin(), second.end(), in.begin() + 32);
  return tvx::b3::hash(in);
}

// Low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
void put_le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// keyed_hash(key, commitment || LE32(v) || Z(28))
Bytes32 bound_seed(const Bytes32& key, const Bytes32& commitment, uint32_t v) {
  // The zeroed array supplies the 28 bytes after the number; they are part of the hashed message.
  std::array<uint8_t, 64> in{};
  std::copy(commitment.begin(), commitment.end(), in.begin());
  put_le32(in.data() + 32, v);
  return tvx::b3::keyed_hash(key, in);
}

// keyed_hash(key, 32 bytes holding LE32(counter) at `at`, then the label)
Bytes32 labelled_hash(const Bytes32& key, std::size_t at, uint32_t counter, const Bytes32& label) {
  // The position is 0 for factor blocks and 4 for column pair groups, so with the same key, label
  // and nonzero counter the two still hash different messages. The other bytes of the first half
  // stay zero.
  std::array<uint8_t, 64> in{};
  put_le32(in.data() + at, counter);
  std::copy(label.begin(), label.end(), in.begin() + 32);
  return tvx::b3::keyed_hash(key, in);
}

TEST(NoiseKeys, BindingKeysAreTheHashesOfTheirContexts) {
  // The length of the view leaves out the literal's terminating zero, so that byte is not hashed.
  auto hash_text = [](std::string_view s) {
    return tvx::b3::hash({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(tvx::kABindingKey, hash_text("tavix/cert-v3/noise-seed/A"));
  EXPECT_EQ(tvx::kBtBindingKey, hash_text("tavix/cert-v3/noise-seed/B"));
}

// The keys form a chain: the B^T key hashes the job key with hash_b, and the A key hashes the B^T
// key with hash_a. The B^T key must therefore come first.
TEST(NoiseKeys, WithoutV3TheSeedsAreTheCommitments) {
  const tvx::NoiseKeys keys = tvx::noise_keys(kJobKey, kHashA, kHashB, 64, 128, false, nullptr);
  EXPECT_EQ(keys.bt, hash_of(kJobKey, kHashB));
  EXPECT_EQ(keys.a, hash_of(hash_of(kJobKey, kHashB), kHashA));
}

TEST(NoiseKeys, V3BindsTheDimensionsIntoTheSeeds) {
  // 300 takes two bytes and 70000 three, so a dimension cut to 8 or 16 bits would change a seed.
  const uint32_t m = 300, n = 70000;
  const Bytes32 a_seed = bound_seed(tvx::kABindingKey, kHashA, m);
  const Bytes32 bt_seed = bound_seed(tvx::kBtBindingKey, kHashB, n);
  const tvx::NoiseKeys keys = tvx::noise_keys(kJobKey, kHashA, kHashB, m, n, true, nullptr);
  EXPECT_EQ(keys.bt, hash_of(kJobKey, bt_seed));
  EXPECT_EQ(keys.a, hash_of(keys.bt, a_seed));
}

TEST(NoiseKeys, WhichInputsReachWhichKey) {
  const tvx::NoiseKeys base = tvx::noise_keys(kJobKey, kHashA, kHashB, 64, 128, true, nullptr);
  struct Case {
    const char* what;
    tvx::NoiseKeys keys;
    bool a_changes, bt_changes;
  };
  // Each case changes one input of the base. What reaches the B^T key also changes the A key,
  // which hashes it; m and hash_a enter the A seed alone and leave the B^T key as it was.
  const Case cases[] = {
      {"v3, m", tvx::noise_keys(kJobKey, kHashA, kHashB, 65, 128, true, nullptr), true, false},
      {"v3, n", tvx::noise_keys(kJobKey, kHashA, kHashB, 64, 129, true, nullptr), true, true},
      {"v3, hash_a", tvx::noise_keys(kJobKey, filled(9), kHashB, 64, 128, true, nullptr), true,
       false},
      {"v3, hash_b", tvx::noise_keys(kJobKey, kHashA, filled(9), 64, 128, true, nullptr), true,
       true},
      {"v3, job key", tvx::noise_keys(filled(9), kHashA, kHashB, 64, 128, true, nullptr), true,
       true},
      {"v3 off", tvx::noise_keys(kJobKey, kHashA, kHashB, 64, 128, false, nullptr), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys.a != base.a, c.a_changes) << c.what;
    EXPECT_EQ(c.keys.bt != base.bt, c.bt_changes) << c.what;
  }
  // Without v3 the dimensions enter neither key, so 64 by 128 and 1 by 2 agree.
  EXPECT_EQ(tvx::noise_keys(kJobKey, kHashA, kHashB, 64, 128, false, nullptr),
            tvx::noise_keys(kJobKey, kHashA, kHashB, 1, 2, false, nullptr));
}

TEST(NoiseKeys, MixtureOfExpertsBindsTheRoutingIntoTheASeed) {
  const std::vector<uint32_t> offsets = {3, 3, 6};
  const tvx::MoeNoiseData moe{offsets, kHashRouting};
  const tvx::NoiseKeys keys = tvx::noise_keys(kJobKey, kHashA, kHashB, 3, 8, true, &moe);

  // The offsets are hashed as consecutive little-endian 32-bit words under the job key. That
  // digest is joined to the routing hash, and the result is hashed after the dimension-bound seed,
  // so each of these orders matters.
  const std::vector<uint8_t> o = {3, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0};
  const Bytes32 routing = hash_of(kHashRouting, tvx::b3::keyed_hash(kJobKey, o));
  const Bytes32 a_seed = hash_of(bound_seed(tvx::kABindingKey, kHashA, 3), routing);
  const tvx::NoiseKeys plain = tvx::noise_keys(kJobKey, kHashA, kHashB, 3, 8, true, nullptr);
  EXPECT_EQ(keys.bt, plain.bt);
  EXPECT_EQ(keys.a, hash_of(keys.bt, a_seed));

  // One offset at a time goes up by one. The first change gives {4, 3, 6}, no longer in ascending
  // order, and must still give keys: the offsets are only hashed.
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::vector<uint32_t> changed = offsets;
    changed[i] += 1;
    const tvx::MoeNoiseData other{changed, kHashRouting};
    const tvx::NoiseKeys k2 = tvx::noise_keys(kJobKey, kHashA, kHashB, 3, 8, true, &other);
    EXPECT_NE(k2.a, keys.a) << "entry " << i;
    EXPECT_EQ(k2.bt, keys.bt) << "entry " << i;
  }
  const tvx::MoeNoiseData other_root{offsets, filled(10)};
  EXPECT_NE(tvx::noise_keys(kJobKey, kHashA, kHashB, 3, 8, true, &other_root).a, keys.a);
}

// Factor-stream block t of a key and label, as bytes.
Bytes32 factor_block(const Bytes32& key, const Bytes32& label, uint32_t t) {
  return labelled_hash(key, 0, t + 1, label);
}

// Rows are laid into batches of blocks: ranks below, at and beyond a batch's worth of blocks,
// ranks that are not multiples of the block size (rows that share blocks), repeated rows.
TEST(FactorRows, RowsAreSlicesOfTheFactorStream) {
  const Bytes32 key = filled(20);
  const std::vector<uint64_t> rows = {0, 7, 3, 7, uint64_t{1} << 20};
  // Rank 3 puts about ten rows in a block. At rank 40, row 3 covers bytes 120 to 159 and so spans
  // blocks 3 and 4. At 65535, the largest rank of 16 bits, row 2^20 still ends below block 2^31,
  // so no counter wraps here.
  for (uint16_t rank : {32, 64, 96, 256, 1024, 3, 40, 1000, 5000, 65535}) {
    const tvx::FactorRows got = tvx::factor_rows(key, tvx::kANoiseLabel, rank, rows);
    ASSERT_EQ(got.count(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Bytes32 block{};
      // No byte offset divided by 32 reaches this value, so the first byte of a row hashes its
      // block.
      uint64_t block_number = std::numeric_limits<uint64_t>::max();
      for (std::size_t j = 0; j < rank; ++j) {
        const uint64_t byte = rows[i] * rank + j;
        if (byte / 32 != block_number) {
          block_number = byte / 32;
          block = factor_block(key, tvx::kANoiseLabel, uint32_t(block_number));
        }
        // The low six bits less 32 give -32 to 31: byte 0xFF becomes 31, and 0x40, whose upper
        // bits are dropped, becomes -32.
        ASSERT_EQ(got.row(i)[j], int8_t((block[byte % 32] & 63) - 32))
            << "rank " << rank << " row " << rows[i] << " value " << j;
      }
    }
  }
}

// Block t is hashed with counter t + 1 modulo 2^32: at rank 32 row 2^32 - 1 has counter 0 and
// row 2^32 is row 0 again.
TEST(FactorRows, TheCounterWrapsModulo2To32) {
  const Bytes32 key = filled(24);
  const uint64_t wrap = uint64_t{1} << 32;
  // At rank 32 a row is exactly one block, so row number and block number are the same and each
  // row shows one counter: 0, 1 and 1.
  const std::vector<uint64_t> rows = {wrap - 1, wrap, 0};
  const tvx::FactorRows got = tvx::factor_rows(key, tvx::kBtNoiseLabel, 32, rows);
  const Bytes32 counter_zero = labelled_hash(key, 0, 0, tvx::kBtNoiseLabel);
  for (std::size_t j = 0; j < 32; ++j) {
    ASSERT_EQ(got.row(0)[j], int8_t((counter_zero[j] & 63) - 32)) << "value " << j;
  }
  EXPECT_TRUE(std::ranges::equal(got.row(1), got.row(2)));
}

// A row whose bytes lie past 2^64 faults as the arithmetic that meets the overflow, also
// after rows that were fine.
TEST(FactorRows, ARowPastTheStreamIsAnInternalFault) {
  const Bytes32 key = filled(25);
  struct Case {
    uint16_t rank;
    uint64_t row;
    const char* message;
  };
  // 2^54 * 1024 and 2^59 * 32 are both 2^64, so finding the row's start already overflows. For
  // rank 3 the start, 2^64 - 1, fits, and only adding the offset of a later byte overflows.
  const Case cases[] = {
      {1024, uint64_t{1} << 54, "attempt to multiply with overflow"},
      {32, uint64_t{1} << 59, "attempt to multiply with overflow"},
      // The row starts at byte 2^64 - 1: its last byte is past the end.
      {3, std::numeric_limits<uint64_t>::max() / 3, "attempt to add with overflow"},
  };
  for (const Case& c : cases) {
    const std::vector<uint64_t> rows = {5, c.row};
    try {
      tvx::factor_rows(key, tvx::kANoiseLabel, c.rank, rows);
      ADD_FAILURE() << "rank " << c.rank << " row " << c.row << " gave rows";
    } catch (const tvx::InternalFault& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << "rank " << c.rank << " row " << c.row;
    }
  }
  // The last row that fits: it starts 2^64 - 32.
  const std::vector<uint64_t> last = {(uint64_t{1} << 59) - 1};
  // The row's last byte is 2^64 - 1, which fits, while the end just past it does not. A check on
  // the end instead of the last byte would refuse this row.
  EXPECT_EQ(tvx::factor_rows(key, tvx::kANoiseLabel, 32, last).count(), 1u);
}

// A row's values depend on key, label, rank and row number, not on its place in the request or on
// its neighbours in a batch.
TEST(FactorRows, ARowAloneEqualsTheSameRowAmongAll) {
  const Bytes32 key = filled(21);
  std::vector<uint64_t> all(600);
  std::iota(all.begin(), all.end(), uint64_t{0});
  const std::vector<uint64_t> five = {5};
  for (uint16_t rank : {uint16_t{32}, uint16_t{1024}}) {
    const tvx::FactorRows every = tvx::factor_rows(key, tvx::kBtNoiseLabel, rank, all);
    const tvx::FactorRows alone = tvx::factor_rows(key, tvx::kBtNoiseLabel, rank, five);
    EXPECT_TRUE(std::ranges::equal(alone.row(0), every.row(5))) << "rank " << rank;
    for (int8_t v : every.values) ASSERT_TRUE(v >= -32 && v <= 31);
  }
  // The label separates the two matrices' streams.
  EXPECT_NE(tvx::factor_rows(key, tvx::kANoiseLabel, 32, five).values,
            tvx::factor_rows(key, tvx::kBtNoiseLabel, 32, five).values);
}

// Pair j from word j % 8 of group j / 8's digest, by the definition, read bytewise.
std::vector<tvx::ColumnPair> digest_pairs(const Bytes32& key, const Bytes32& label,
                                          uint32_t rank, uint32_t k) {
  std::vector<tvx::ColumnPair> pairs(k);
  Bytes32 h{};
  for (uint32_t j = 0; j < k; ++j) {
    // Each group of eight pairs shares one 32-byte digest, four bytes to a pair, with counters
    // from 1.
    if (j % 8 == 0) h = labelled_hash(key, 4, j / 8 + 1, label);
    const std::size_t at = 4 * (j % 8);
    const uint32_t w = uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
                       uint32_t(h[at + 3]) << 24;
    const uint32_t x = w % rank;
    // The added term runs from 1 to rank - 1, so y differs from x, and for a power of two the XOR
    // stays below the rank. For w = 0x80000000 and rank 32, x is 0 and y is 1 + 15 = 16. The
    // product needs 64 bits.
    const uint32_t y = x ^ uint32_t(1 + ((uint64_t(w) * (rank - 1)) >> 32));
    pairs[j] = {x, y};
  }
  return pairs;
}

// Groups of eight whole pairs and a last group cut short are made by different code.
TEST(ColumnPairs, EachPairComesFromItsGroupsDigest) {
  const Bytes32 key = filled(22);
  for (uint16_t rank : {uint16_t{32}, uint16_t{256}, uint16_t{1024}}) {
    // 12 is one group and four pairs, 1003 is 125 groups and three pairs, and 2048 is whole groups
    // only.
    for (uint32_t k : {12u, 1003u, 2048u}) {
      const auto got = tvx::column_pairs(key, tvx::kBtNoiseLabel, rank, k);
      const auto want = digest_pairs(key, tvx::kBtNoiseLabel, rank, k);
      ASSERT_EQ(got.size(), k);
      for (uint32_t j = 0; j < k; ++j) {
        ASSERT_EQ(got[j], want[j]) << "rank " << rank << " k " << k << " pair " << j;
      }
    }
    // k = 12 uses half of the second group: the first twelve of sixteen.
    const auto got = tvx::column_pairs(key, tvx::kBtNoiseLabel, rank, 12);
    const auto longer = tvx::column_pairs(key, tvx::kBtNoiseLabel, rank, 16);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), longer.begin())) << "rank " << rank;
  }
}

// Long lists are made by pool tasks writing in place; short ones, and all on one thread, batch
// after batch appended. Both give the digests' pairs, batch and task edges included.
TEST(ColumnPairs, PoolAndOneThreadGiveTheSamePairs) {
  const Bytes32 key = filled(26);
  for (uint16_t rank : {uint16_t{32}, uint16_t{1024}}) {
    for (uint32_t k : {0u, 1u, 1023u, 1025u, 8191u, 8193u, 3u * 8192 + 5}) {
      const auto pool = tvx::column_pairs(key, tvx::kANoiseLabel, rank, k);
      std::vector<tvx::ColumnPair> one;
      {
        // The limit lasts as long as this object, so the inner block confines it to the one call
        // and the next round's pool run has its threads back.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = tvx::column_pairs(key, tvx::kANoiseLabel, rank, k);
      }
      const auto want = digest_pairs(key, tvx::kANoiseLabel, rank, k);
      ASSERT_EQ(pool.size(), k);
      ASSERT_EQ(one.size(), k);
      for (uint32_t j = 0; j < k; ++j) {
        ASSERT_EQ(pool[j], want[j]) << "pool, rank " << rank << " k " << k << " pair " << j;
        ASSERT_EQ(one[j], want[j]) << "one thread, rank " << rank << " k " << k << " pair " << j;
      }
    }
  }
}

// Each kernel against the formula: the extreme words in every lane, masks of every rank the
// functions take, counts with tails past the vector widths. Pairs past the count stay as they
// were.
TEST(PairsFromWords, EveryKernelFollowsTheFormula) {
  const uint32_t extremes[] = {0,          0xFFFFFFFF, 1,          0x80000000,
                               0x7FFFFFFF, 0xFFFFFFFE, 0x12345678, 0xDEADBEEF};
  // Eight rotations of the eight words put each extreme at each position modulo 8, so no lane of a
  // vector is tested with friendly values alone.
  std::vector<uint32_t> words;
  for (std::size_t shift = 0; shift < 8; ++shift) {
    for (std::size_t i = 0; i < 8; ++i) words.push_back(extremes[(i + shift) % 8]);
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 37; ++i) words.push_back(uint32_t(rng()));
  std::vector<uint8_t> bytes(4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) put_le32(bytes.data() + 4 * i, words[i]);

  const std::pair<tvx::SimdLevel, const char*> kernels[] = {
      {tvx::cpu_simd_level(), "auto"},
      {tvx::SimdLevel::kPortable, "portable"},
      {tvx::SimdLevel::kSse2, "sse2"},
      {tvx::SimdLevel::kAvx2, "avx2"},
      {tvx::SimdLevel::kAvxVnni, "avx_vnni"},
      {tvx::SimdLevel::kAvx512, "avx512"}};
  const tvx::ColumnPair stale{0xAAAAAAAA, 0x55555555};
  for (const auto& [kernel, name] : kernels) {
    // Running a kernel the processor lacks could stop the whole test on an illegal instruction.
    if (!tvx::cpu_supports(kernel)) continue;
    // The mask stands for rank - 1. 2, 998 and 0xFFFE belong to ranks that are not powers of two,
    // where w & mask is not w % rank; the kernels must follow the mask.
    for (uint32_t mask : {0u, 1u, 31u, 63u, 511u, 1023u, 2u, 998u, 0xFFFEu, 0xFFFFFFFFu}) {
      for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 32u, 64u, 101u}) {
        std::vector<tvx::ColumnPair> out(words.size() + 8, stale);
        tvx::pairs_from_words(bytes, mask, std::span(out).first(n), kernel);
        for (std::size_t j = 0; j < out.size(); ++j) {
          // Past the last word the expected pair is the stale one, so the remainder only keeps
          // this read inside the list.
          const uint32_t w = words[j % words.size()];
          const uint32_t x = w & mask;
          const tvx::ColumnPair want =
              j < n ? tvx::ColumnPair{x, x ^ uint32_t(1 + ((uint64_t(w) * mask) >> 32))} : stale;
          ASSERT_EQ(out[j], want) << name << " mask " << mask << " n " << n << " pair " << j;
        }
      }
    }
  }
}

TEST(PairsFromWords, WorkedExamplesAndShortWords) {
  struct Case {
    uint32_t w, mask, x, y;
  };
  // y = x ^ (1 + high word of w * mask).
  const Case cases[] = {{0xFFFFFFFF, 1023, 1023, 0},
                        {0, 1023, 0, 1},
                        {0x80000000, 1023, 0, 512},
                        {0x7FFFFFFF, 31, 31, 15},
                        {0x12345678, 0, 0, 1}};
  // For 0x7FFFFFFF and mask 31, x is 31, the high word of the product is 15, and y is 31 ^ 16 =
  // 15. A zero mask gives the pair 0 and 1, so y can lie above the mask there.
  for (const Case& c : cases) {
    std::array<uint8_t, 4> bytes;
    put_le32(bytes.data(), c.w);
    tvx::ColumnPair got{};
    tvx::pairs_from_words(bytes, c.mask, std::span(&got, 1));
    EXPECT_EQ(got, (tvx::ColumnPair{c.x, c.y})) << std::hex << c.w << " mask " << c.mask;
  }
  const std::vector<uint8_t> seven(7);
  std::vector<tvx::ColumnPair> two(2);
  // Two pairs need eight bytes; seven hold one word and a part of the next.
  EXPECT_THROW(tvx::pairs_from_words(seven, 31, two), tvx::InternalFault);
}

// Equal columns would make a noise entry zero in every row, and a column at or past the rank is
// one that noise_strips refuses.
TEST(ColumnPairs, PairsDifferAndStayBelowTheRank) {
  const Bytes32 key = filled(23);
  for (uint16_t rank : {uint16_t{32}, uint16_t{64}, uint16_t{512}, uint16_t{1024}}) {
    for (const tvx::ColumnPair& p : tvx::column_pairs(key, tvx::kANoiseLabel, rank, 1003)) {
      ASSERT_NE(p.x, p.y) << "rank " << rank;
      ASSERT_LT(p.x, rank);
      ASSERT_LT(p.y, rank);
    }
  }
  EXPECT_THROW(tvx::column_pairs(key, tvx::kANoiseLabel, 0, 8), tvx::InternalFault);
}

TEST(NoiseStrips, EachEntryIsTheDifferenceOfTwoFactors) {
  tvx::FactorRows factors{.rank = 4, .values = {-32, 31, 0, 5, /* row 0 */ 1, 2, 3, 4}};
  const std::vector<tvx::ColumnPair> pairs = {{0, 1}, {1, 0}, {3, 2}, {2, 3}, {0, 3}};
  // Pair {0, 1} of row 0 gives -32 - 31 = -63, and the reverse 63. These are the widest
  // differences six-bit factors allow, so an entry fits int8_t.
  EXPECT_EQ(tvx::noise_strips(factors, pairs),
            (std::vector<int8_t>{-63, 63, 5, -5, -37, /* row 1 */ -1, 1, 1, -1, -3}));

  const std::vector<tvx::ColumnPair> beyond = {{0, 4}};
  // Column 4 of row 0 would still lie inside the values, as the first value of row 1. The index
  // has to be held against the rank, not the length of the buffer.
  EXPECT_THROW(tvx::noise_strips(factors, beyond), tvx::InternalFault);
  std::vector<int8_t> short_by_one(9);
  // Two rows of five pairs need ten bytes.
  EXPECT_THROW(tvx::noise_strips(factors, pairs, short_by_one), tvx::InternalFault);
}

// Rows are handled sixteen at a time and columns in blocks of sixteen: every split of rows and
// columns around those sizes must give the plain differences.
TEST(NoiseStrips, BlockedLayoutEqualsThePlainDifferences) {
  std::mt19937 rng(11);
  for (std::size_t rows : {1u, 15u, 16u, 17u, 40u}) {
    for (uint32_t k : {5u, 16u, 33u, 1000u}) {
      const uint32_t rank = 64;
      tvx::FactorRows factors{.rank = rank, .values = std::vector<int8_t>(rows * rank)};
      for (auto& v : factors.values) v = int8_t(int(rng() % 64) - 32);
      std::vector<tvx::ColumnPair> pairs(k);
      // Here x and y may be equal, unlike in the pairs of column_pairs, and the entry is then 0.
      for (auto& p : pairs) p = {uint32_t(rng() % rank), uint32_t(rng() % rank)};
      const std::vector<int8_t> strips = tvx::noise_strips(factors, pairs);
      ASSERT_EQ(strips.size(), rows * k);
      // Written over a buffer of stale bytes, every value is the same.
      std::vector<int8_t> over(rows * k, int8_t(0x55));
      // 0x55 is 85, outside the possible -63 to 63, so an entry left unwritten cannot match by
      // chance.
      tvx::noise_strips(factors, pairs, over);
      ASSERT_EQ(over, strips) << "rows " << rows << " k " << k;
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
          const int8_t* f = factors.values.data() + i * rank;
          ASSERT_EQ(strips[i * k + j], int8_t(f[pairs[j].x] - f[pairs[j].y]))
              << "rows " << rows << " k " << k << " at " << i << ", " << j;
        }
      }
    }
  }
}

}  // namespace
