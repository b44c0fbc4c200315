// The wire layout, byte for byte, on a tiny record whose offsets are worked out by hand.
#include "host/proof_writer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using tvx::Chunk;
using tvx::MoEProofParams;
using tvx::PlainProof;
using tvx::b3::Bytes32;
using tvx::host::ProofLayout;

// Reads an unsigned little-endian number of width bytes: 08 07 gives 0x0708. at() throws past the
// end, so a record that is too short fails the test instead of reading beyond it.
uint64_t le(const std::vector<uint8_t>& b, std::size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(b.at(at + i)) << (8 * i);
  return v;
}

// Consecutive byte values make a shifted or reversed hash visible. The starting values in these
// tests are at least 32 apart, so no two hashes share a byte.
Bytes32 filled(uint8_t first) {
  Bytes32 v;
  std::iota(v.begin(), v.end(), first);
  return v;
}

bool same_bytes(const std::vector<uint8_t>& b, std::size_t at, std::span<const uint8_t> want) {
  // The length is checked first, so a short record compares as false.
  return at + want.size() <= b.size() && std::equal(want.begin(), want.end(), b.begin() + at);
}

// A proof whose fields are all distinct: one opened A chunk with two siblings and two rows,
// an empty B^T membership proof with one row.
PlainProof tiny_proof() {
  PlainProof p;
  // Eight different bytes, so a wrong byte order or a narrowed field shows.
  p.m = 0x0102030405060708;
  p.n = 5;
  p.k = 0xA1B2;
  p.noise_rank = 32;
  Chunk leaf;
  // A period of 251 does not divide a power of two, so a copy displaced by 256 bytes would not
  // match.
  for (std::size_t i = 0; i < leaf.size(); ++i) leaf[i] = uint8_t(i % 251);
  p.a_proof.merkle_proof = {.leaves = {leaf},
                            .leaf_indices = {5},
                            .num_leaves = 9,
                            .root = filled(0xA0),
                            .siblings = {filled(0x10), filled(0x40)}};
  p.a_proof.row_indices = {3, 4};
  p.bt_proof.merkle_proof.root = filled(0x60);
  p.bt_proof.row_indices = {7};
  return p;
}

TEST(ProofWriter, LegacyLayoutAtHandComputedOffsets) {
  const PlainProof p = tiny_proof();
  const std::vector<uint8_t> b = *tvx::host::write_plain_proof(p, ProofLayout::kLegacyV1);
  // 32 bytes for the four numbers, 1168 for A's membership proof, 24 for its two rows, 64 for the
  // empty B^T proof and 16 for its one row.
  ASSERT_EQ(b.size(), 1304u);

  struct Field {
    std::size_t at;
    int width;
    uint64_t value;
  };
  // Every list is a u64 count followed by its elements. A leaf also has a length prefix of its
  // own, so leaf 0 fills 48..1071; hashes have none, so the root at 1096 runs straight into the
  // sibling count at 1128.
  const Field fields[] = {
      {0, 8, 0x0102030405060708},
      {8, 8, 5},
      {16, 8, 0xA1B2},
      {24, 8, 32},
      // a_proof.merkle_proof
      {32, 8, 1},     // leaf count
      {40, 8, 1024},  // length prefix of leaf 0
      {1072, 8, 1},   // leaf_indices count
      {1080, 8, 5},   //
      {1088, 8, 9},   // num_leaves
      {1128, 8, 2},   // sibling count
      // a_proof.row_indices
      {1200, 8, 2},
      {1208, 8, 3},
      {1216, 8, 4},
      // bt_proof: no leaves, no leaf indices, 0 leaves declared, root, no siblings, one row
      {1224, 8, 0},
      {1232, 8, 0},
      {1240, 8, 0},
      {1280, 8, 0},
      {1288, 8, 1},
      {1296, 8, 7},
  };
  for (const Field& f : fields) EXPECT_EQ(le(b, f.at, f.width), f.value) << "offset " << f.at;
  EXPECT_TRUE(same_bytes(b, 48, p.a_proof.merkle_proof.leaves[0]));
  EXPECT_TRUE(same_bytes(b, 1096, p.a_proof.merkle_proof.root));
  EXPECT_TRUE(same_bytes(b, 1136, p.a_proof.merkle_proof.siblings[0]));
  EXPECT_TRUE(same_bytes(b, 1168, p.a_proof.merkle_proof.siblings[1]));
  EXPECT_TRUE(same_bytes(b, 1248, p.bt_proof.merkle_proof.root));
}

TEST(ProofWriter, CurrentLayoutIsLegacyPlusAbsentTag) {
  const PlainProof p = tiny_proof();
  std::vector<uint8_t> v1 = *tvx::host::write_plain_proof(p, ProofLayout::kLegacyV1);
  const std::vector<uint8_t> current = *tvx::host::write_plain_proof(p, ProofLayout::kCurrent);
  // Absent mixture-of-experts data still takes one zero byte in the current layout.
  v1.push_back(0x00);
  EXPECT_EQ(current, v1);
}

TEST(ProofWriter, MoERecordFollowsItsTag) {
  PlainProof p = tiny_proof();
  // The values need not form a valid routing: expert_idx is beyond e and the offsets fall at the
  // end. The writer has to store them as given, and 0xFFFFFFFF fills all four bytes of its field.
  p.moe = MoEProofParams{.e = 3,
                         .top_k = 2,
                         .expert_idx = 0xBEEF,
                         .routing_end_offsets = {4, 0xFFFFFFFF, 9},
                         .a_inner_indices = {0x1122334455667788},
                         .routing_proof = {.leaves = {},
                                           .leaf_indices = {6, 7},
                                           .num_leaves = 8,
                                           .root = filled(0xC0),
                                           .siblings = {filled(0xE0)}}};
  const std::vector<uint8_t> b = *tvx::host::write_plain_proof(p, ProofLayout::kCurrent);
  // The tag sits where the legacy record would end; a 1 announces the data after it.
  const std::size_t tag = 1304;
  EXPECT_EQ(b.at(tag), 1);
  EXPECT_EQ(le(b, tag + 1, 8), 3u);        // e
  EXPECT_EQ(le(b, tag + 9, 8), 2u);        // top_k
  // Two bytes only, unlike the 8-byte e and top_k, so the next field starts at tag + 19.
  EXPECT_EQ(le(b, tag + 17, 2), 0xBEEFu);  // expert_idx
  EXPECT_EQ(le(b, tag + 19, 8), 3u);       // end offsets count, then u32 each
  EXPECT_EQ(le(b, tag + 27, 4), 4u);
  EXPECT_EQ(le(b, tag + 31, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(b, tag + 35, 4), 9u);
  EXPECT_EQ(le(b, tag + 39, 8), 1u);                   // inner indices count
  EXPECT_EQ(le(b, tag + 47, 8), 0x1122334455667788u);  //
  EXPECT_EQ(le(b, tag + 55, 8), 0u);                   // routing leaves
  EXPECT_EQ(le(b, tag + 63, 8), 2u);                   // routing leaf indices
  EXPECT_EQ(le(b, tag + 71, 8), 6u);
  EXPECT_EQ(le(b, tag + 79, 8), 7u);
  EXPECT_EQ(le(b, tag + 87, 8), 8u);  // num_leaves
  EXPECT_TRUE(same_bytes(b, tag + 95, p.moe->routing_proof.root));
  EXPECT_EQ(le(b, tag + 127, 8), 1u);  // siblings
  EXPECT_TRUE(same_bytes(b, tag + 135, p.moe->routing_proof.siblings[0]));
  // The last sibling starts at tag + 135 and takes 32 bytes; nothing follows it.
  EXPECT_EQ(b.size(), tag + 167);
}

TEST(ProofWriter, LegacyLayoutRefusesMoEData) {
  PlainProof p = tiny_proof();
  // Default values suffice: the presence of the data is refused, whatever it holds.
  p.moe = MoEProofParams{};
  const auto bytes = tvx::host::write_plain_proof(p, ProofLayout::kLegacyV1);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "the legacy V1 layout cannot carry mixture-of-experts data");
}

}  // namespace
