// The wire layout: both accepted layouts, the failures of each, and the allocation cap.
#include "verify/proof_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory_resource>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "proof_writer.h"
#include "sample_proofs.h"

namespace {

using tvx::PlainProof;
using tvx::test::encode_proof;
using tvx::test::encode_proof_v1;
using tvx::test::sample_moe_proof;
using tvx::test::sample_proof;
using tvx::test::WireWriter;

// Round-trips sample proofs through the wire encoders and the decoder, then breaks the encoded
// bytes one place at a time and checks how decoding fails. A failure carries a chain of two
// messages: the fixed text below, then the cause from the second attempt, which the failure tests
// compare by prefix. Other tests look at where the decoded leaves lie in memory, at the report on
// leaf values, and at the largest allocation made when a list claims far more elements than
// follow.
constexpr const char* kNotAProof = "not a valid PlainProof (tried current and legacy V1 formats)";
// 2^40 fits a u64 count but no real input: even at four bytes an element it would claim 4 TiB, so
// reserving memory by the claimed count would show at once.
constexpr uint64_t kHugeCount = uint64_t(1) << 40;

tvx::Result<PlainProof> decode(const std::vector<uint8_t>& bytes) {
  return tvx::decode_plain_proof(bytes);
}

TEST(ProofDecoding, CurrentAndV1LayoutsGiveTheSameProof) {
  const PlainProof proof = sample_proof();
  const std::vector<uint8_t> current = encode_proof(proof);
  const std::vector<uint8_t> v1 = encode_proof_v1(proof);
  // A proof without experts ends in a single 0x00 tag in the current layout, and V1 stops just
  // before it. That one byte is the whole difference in size.
  ASSERT_EQ(current.size(), v1.size() + 1);
  EXPECT_EQ(current.back(), 0x00);

  auto from_current = decode(current);
  auto from_v1 = decode(v1);
  ASSERT_TRUE(from_current) << from_current.error().message();
  ASSERT_TRUE(from_v1) << from_v1.error().message();
  EXPECT_EQ(*from_current, proof);
  EXPECT_EQ(*from_v1, proof);
}

// A chunk of values in [-64, 64] with `value` at `at`.
tvx::Chunk leaf_with(std::size_t at, int8_t value) {
  tvx::Chunk chunk;
  // The values cycle through 129 steps: byte 0 is -64, byte 128 is 64 and byte 129 is -64 again.
  // Each is stored as its two's complement byte, so -64 becomes 0xC0.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(int(i % 129) - 64);
  chunk[at] = uint8_t(value);
  return chunk;
}

// Values outside [-64, 64] do not make decoding fail; they are only reported, separately for A and
// B^T. The cases sit on both sides of each limit and at the ends of int8_t, and a side without
// leaves counts as in range.
TEST(ProofDecoding, TellsWhichSidesLeavesLieInTheMatrixRange) {
  struct Case {
    const char* name;
    std::function<void(PlainProof&)> edit;
    bool a, bt;
  };
  const Case cases[] = {
      {"every value in range, the ends included",
       [](PlainProof& p) { p.bt_proof.merkle_proof.leaves = {leaf_with(3, -64), leaf_with(9, 64)}; },
       true, true},
      {"65 in the last byte of an A leaf",
       [](PlainProof& p) { p.a_proof.merkle_proof.leaves[0] = leaf_with(1023, 65); }, false, true},
      {"-65 in a second B^T leaf",
       [](PlainProof& p) { p.bt_proof.merkle_proof.leaves = {leaf_with(0, 0), leaf_with(512, -65)}; },
       true, false},
      {"-128 and 127 on both sides",
       [](PlainProof& p) {
         p.a_proof.merkle_proof.leaves[0] = leaf_with(7, -128);
         p.bt_proof.merkle_proof.leaves = {leaf_with(0, 127)};
       },
       false, false},
      {"no B^T leaves", [](PlainProof& p) { p.bt_proof.merkle_proof.leaves.clear(); }, true, true},
  };
  // Rows within a chunk leave the leaves where they lie; longer rows have them laid out again.
  for (const uint64_t k : {uint64_t(1024), uint64_t(3072)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", k " << k);
      PlainProof proof = sample_proof();
      proof.k = k;
      // A starts from one leaf known to be in range, so a false flag for A can only come from the
      // case's own edit. The edits change leaves but not leaf indices, so this also relies on
      // decoding not comparing the two counts.
      proof.a_proof.merkle_proof.leaves = {leaf_with(0, 0)};
      c.edit(proof);
      for (const auto& bytes : {encode_proof(proof), encode_proof_v1(proof)}) {
        // Both flags start as the opposite of what is expected, so a decoder that left one
        // unwritten would fail the checks below.
        tvx::LeavesInRange seen{!c.a, !c.bt};
        const auto decoded = tvx::decode_plain_proof(bytes, &seen);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, proof);
        EXPECT_EQ(seen.a, c.a);
        EXPECT_EQ(seen.bt, c.bt);
      }
    }
  }
}

// Leaves of rows within a chunk are read where they lie in the caller's bytes; leaves of longer
// rows are laid out one after another, so that a strip of several chunks is a view of them.
TEST(ProofDecoding, LeavesLieInTheInputOrOneAfterAnother) {
  // 512 and 1024 are rows within one chunk, with 1024 as the last such length; at 2048 a row spans
  // two chunks and the leaves must be copied together.
  for (const uint64_t k : {uint64_t(512), uint64_t(1024), uint64_t(2048)}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    PlainProof proof = sample_proof();
    proof.k = k;
    proof.bt_proof.merkle_proof.leaves = {leaf_with(1, 5), leaf_with(2, 6), leaf_with(3, 7)};
    const std::vector<uint8_t> bytes = encode_proof(proof);
    // The decoded view points into this memory or into the input bytes, so both are declared
    // before it and outlive it.
    std::pmr::monotonic_buffer_resource memory;
    const auto view = tvx::decode_proof(bytes, &memory);
    ASSERT_TRUE(view) << view.error().message();
    const tvx::LeafList& leaves = view->bt_proof.merkle_proof.leaves;
    ASSERT_EQ(leaves.size(), 3u);
    // On the wire an 8-byte length precedes each leaf, so leaves read in place start 1032 bytes
    // apart and cannot be adjacent. Only the copied ones can be.
    EXPECT_EQ(leaves.adjacent(), k > 1024);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const tvx::Chunk& chunk = proof.bt_proof.merkle_proof.leaves[i];
      EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), leaves[i])) << i;
      const bool in_input = leaves[i] >= bytes.data() && leaves[i] < bytes.data() + bytes.size();
      EXPECT_EQ(in_input, k <= 1024) << i;
      if (i > 0 && k > 1024) {
        EXPECT_EQ(leaves[i], leaves[i - 1] + 1024) << i;
      }
    }
  }
}

TEST(ProofDecoding, MoEProofRoundTrips) {
  const PlainProof proof = sample_moe_proof();
  auto decoded = decode(encode_proof(proof));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, proof);
}

// A V1 proof is a current encoding short of its final 0x00. The same tolerance lets an expert
// proof through when its last byte was zero and is missing, and nothing of the proof may be lost
// by it.
TEST(ProofDecoding, MoEProofMissingItsFinalZeroByteDecodesThroughTheRetry) {
  const PlainProof proof = sample_moe_proof();
  std::vector<uint8_t> bytes = encode_proof(proof);
  ASSERT_EQ(bytes.back(), 0x00);  // top byte of the empty sibling list's count
  bytes.pop_back();
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, proof);
}

TEST(ProofDecoding, EmptyListsStayEmpty) {
  PlainProof proof;
  proof.m = 1;
  proof.moe.emplace();
  // Three experts with no end offsets still decode: the decoder does not hold the lists against e.
  proof.moe->e = 3;
  auto decoded = decode(encode_proof(proof));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, proof);
  for (const tvx::MerkleProof* mp : {&decoded->a_proof.merkle_proof,
                                     &decoded->bt_proof.merkle_proof,
                                     &decoded->moe->routing_proof}) {
    EXPECT_TRUE(mp->leaves.empty());
    EXPECT_TRUE(mp->leaf_indices.empty());
    EXPECT_TRUE(mp->siblings.empty());
  }
  EXPECT_TRUE(decoded->a_proof.row_indices.empty());
  EXPECT_TRUE(decoded->bt_proof.row_indices.empty());
  EXPECT_TRUE(decoded->moe->routing_end_offsets.empty());
  EXPECT_TRUE(decoded->moe->a_inner_indices.empty());
}

// Byte offsets in the encoding of sample_proof(): a_proof starts at 32 with its leaf count,
// the first leaf's length follows.
constexpr std::size_t kFirstLeafLength = 40;

// Overwrites eight bytes in place, lowest byte first, so 1025 becomes 01 04 and six zeros. The
// caller must make sure that at + 8 does not pass the end.
void put_u64(std::vector<uint8_t>& bytes, std::size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

struct FailureCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  std::string cause;  // the second attempt's error (prefix)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecodingFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodingFailure, FailsBothLayoutsWithTheRetrysCause) {
  auto decoded = decode(GetParam().bytes());
  ASSERT_FALSE(decoded);
  const std::vector<std::string>& chain = decoded.error().chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], kNotAProof);
  // Only the start of the cause is compared, so a message may go on with further detail; the whole
  // of it is printed on a mismatch.
  EXPECT_EQ(chain[1].substr(0, GetParam().cause.size()), GetParam().cause) << chain[1];
}

INSTANTIATE_TEST_SUITE_P(
    ProofDecoding, DecodingFailure,
    testing::Values(
        FailureCase{"ExtraByteAfterCurrentLayout",
                    [] {
                      auto b = encode_proof(sample_proof());
                      // Even a zero byte is refused here: a missing final zero is tolerated, a
                      // surplus one is not.
                      b.push_back(0x00);
                      return b;
                    },
                    "Slice had bytes remaining after deserialization"},
        FailureCase{"MoETagTwo",
                    [] {
                      auto b = encode_proof(sample_proof());
                      // The last byte of this encoding is the optional record's tag, where only 0
                      // and 1 have a meaning.
                      b.back() = 2;
                      return b;
                    },
                    "invalid tag 2 for an optional value"},
        FailureCase{"LeafLength1023",
                    [] {
                      auto b = encode_proof(sample_proof());
                      put_u64(b, kFirstLeafLength, 1023);
                      return b;
                    },
                    "leaf data must be CHUNK_LEN bytes"},
        FailureCase{"LeafLength1025",
                    [] {
                      auto b = encode_proof(sample_proof());
                      put_u64(b, kFirstLeafLength, 1025);
                      return b;
                    },
                    "leaf data must be CHUNK_LEN bytes"},
        FailureCase{"LeafLengthBeyondInput",
                    [] {
                      auto b = encode_proof(sample_proof());
                      // Unlike 1023 and 1025, this length must end in the end-of-input error, so
                      // running past the input takes precedence over the wrong chunk size.
                      put_u64(b, kFirstLeafLength, kHugeCount);
                      return b;
                    },
                    "unexpected end of input"},
        FailureCase{"MoEProofTruncatedBeforeRoutingProof",
                    [] {
                      auto b = encode_proof(sample_moe_proof());
                      // With no siblings, the routing proof's last 48 bytes are a u64, a 32-byte
                      // value and the sibling count. Dropping 60 cuts 12 bytes further in, far
                      // beyond the single byte the retry can make up for.
                      b.resize(b.size() - 60);
                      return b;
                    },
                    "unexpected end of input"},
        FailureCase{"SingleByte", [] { return std::vector<uint8_t>{0x01}; },
                    "unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// A strict prefix of a proof decodes only where it is itself a whole layout: its first six
// fields (a V1 proof) and, when the last byte is 0x00, everything but that byte. Every other
// prefix fails without reading outside the input (run under AddressSanitizer).
TEST(ProofDecoding, OnlyWholeLayoutsAmongPrefixesDecode) {
  for (const PlainProof& proof : {sample_proof(), sample_moe_proof()}) {
    const std::vector<uint8_t> full = encode_proof(proof);
    PlainProof first_six = proof;
    first_six.moe.reset();
    const std::size_t v1_len = encode_proof_v1(first_six).size();
    // Starts at length 0, so the empty input is covered too.
    for (std::size_t len = 0; len < full.size(); ++len) {
      // Each prefix gets a buffer of its own, so a read past its end leaves the allocation instead
      // of landing in the rest of the full encoding.
      const std::vector<uint8_t> cut(full.begin(), full.begin() + len);
      auto decoded = decode(cut);
      // For the proof without experts this length is also full.size() - 1, so this branch takes
      // both cases and first_six equals the proof. For the expert proof the two lengths differ.
      if (len == v1_len) {
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, first_six);
      } else if (len == full.size() - 1) {
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, proof);
      } else {
        EXPECT_FALSE(decoded) << "prefix of " << len << " bytes decoded";
      }
    }
  }
}

// Each list's count claims 2^40 elements but only a few follow, as the last bytes of the input.
struct HugeCountCase {
  const char* name;
  std::function<void(WireWriter&)> write;
};

void PrintTo(const HugeCountCase& c, std::ostream* os) { *os << c.name; }

// The four leading u64 fields, 32 bytes in all, which every crafted input needs before its first
// list.
void dimensions(WireWriter& w) { w.u64(8).u64(8).u64(1024).u64(32); }

class HugeCount : public testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCount, EndsInEndOfInputAndReservesAtMostOneMiB) {
  WireWriter w;
  GetParam().write(w);
  const std::vector<uint8_t> bytes = w.bytes;

  // The watch starts once the input is built and is read before the checks, so that neither the
  // writer's buffers nor the strings of the assertions count.
  tvx::test::AllocationWatch watch;
  auto decoded = tvx::decode_plain_proof(bytes);
  const std::size_t largest = watch.largest();

  ASSERT_FALSE(decoded);
  // 23 is the length of the expected text; entry 1 of the chain is the second attempt's cause.
  EXPECT_EQ(decoded.error().chain().at(1).substr(0, 23), "unexpected end of input");
  EXPECT_LE(largest, std::size_t(1) << 20);
}

const tvx::Chunk kChunk{};
const tvx::b3::Bytes32 kValue{};

INSTANTIATE_TEST_SUITE_P(
    ProofDecoding, HugeCount,
    testing::Values(
        HugeCountCase{"Leaves",
                      [](WireWriter& w) {
                        dimensions(w);
                        // Two whole leaves follow, each with its own length, so the decoder reads
                        // real elements before the input runs out.
                        w.u64(kHugeCount).u64(1024).raw(kChunk).u64(1024).raw(kChunk);
                      }},
        HugeCountCase{"LeafIndices",
                      [](WireWriter& w) {
                        dimensions(w);
                        w.u64(0).u64(kHugeCount).u64(1).u64(2).u64(3);
                      }},
        HugeCountCase{"Siblings",
                      [](WireWriter& w) {
                        dimensions(w);
                        // No leaves and no leaf indices, then a u64 and a 32-byte value, bring the
                        // decoder to the sibling count.
                        w.u64(0).u64(0).u64(8).raw(kValue).u64(kHugeCount).raw(kValue).raw(kValue);
                      }},
        HugeCountCase{"RowIndices",
                      [](WireWriter& w) {
                        dimensions(w);
                        // An empty Merkle proof comes first, because the row indices of A follow
                        // it directly.
                        w.merkle_proof({}).u64(kHugeCount).u64(0).u64(1);
                      }},
        HugeCountCase{"RoutingEndOffsets",
                      [](WireWriter& w) {
                        dimensions(w);
                        // Both matrix proofs are empty; tag 1 then opens the expert record, whose
                        // two u64 fields and one u16 stand before the end offsets.
                        w.matrix_proof({}).matrix_proof({}).u8(1).u64(2).u64(2).u16(0);
                        w.u64(kHugeCount).u32(1).u32(2).u32(3);
                      }},
        HugeCountCase{"InnerIndices",
                      [](WireWriter& w) {
                        dimensions(w);
                        // The closing zero is an empty end-offset list, which moves the huge count
                        // on to the inner indices.
                        w.matrix_proof({}).matrix_proof({}).u8(1).u64(2).u64(2).u16(0).u64(0);
                        w.u64(kHugeCount).u64(1);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
