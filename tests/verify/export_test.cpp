// The exported function, loaded from the shared library: its failure table, the version gate,
// the structural checks, and the internal-fault guard.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "exported_verifier.h"
#include "moe_sample_jobs.h"
#include "proof_writer.h"
#include "sample_proofs.h"

namespace {

using tvx::PlainProof;
using tvx::test::Answer;
using tvx::test::call_export;
using tvx::test::encode_proof;
using tvx::test::sample_moe_proof;
using tvx::test::sample_proof;

// Both undecodable inputs used below, three stray bytes and a limit-sized run of zeros, must give
// exactly this text. It fits the message buffer, so it is compared uncut.
constexpr const char* kUndecodable =
    "deserialize: not a valid PlainProof (tried current and legacy V1 formats)";
// What the pipeline answers where its unbuilt stages begin.
// The sample proof's leaves do not hold its rows: it decodes, passes the structural checks and
// fails where the strips are cut out.
const Answer kSampleVerdict{VERIFY_REJECTED, "rejected: Failed to extract strip"};
// 140 bytes: the buffer holds the first 127.
const std::string kMoEGate = tvx::test::delivered(
    "rejected: proof requires certificate version >= 2, but the block requires version 1 (MoE "
    "proofs are only valid at or after the V2 crossover)");

// Non-empty and far below the size limit, so a call gets past the input checks and fails in
// decoding.
const std::vector<uint8_t> kUndecodableBytes = {1, 2, 3};

// Each call spoils one argument and keeps the others good, so the answer can come only from that
// argument. The status is VERIFY_ERROR because no proof was judged.
TEST(Export, RefusesNullOrEmptyInput) {
  const BlockHeaderParams header = tvx::test::sample_header();
  const std::vector<uint8_t> proof = encode_proof(sample_proof());
  const Answer expected{VERIFY_ERROR, "null or empty input"};
  EXPECT_EQ(call_export(nullptr, proof.data(), proof.size(), 1), expected);
  EXPECT_EQ(call_export(&header, nullptr, proof.size(), 1), expected);
  // The pointer is good here and only the length is 0. Without a check of its own, the call would
  // reach decoding and answer kUndecodable.
  EXPECT_EQ(call_export(&header, proof.data(), 0, 1), expected);
}

TEST(Export, SizeLimitIs64MiB) {
  // One buffer serves both sides of the limit: 67108864 bytes are allowed, and the buffer holds
  // one more. The first call passes a length that leaves the last byte out.
  std::vector<uint8_t> bytes(TVX_VERIFY_MAX_PROOF_LEN + 1, 0);
  const BlockHeaderParams header = tvx::test::sample_header();
  // The limit itself goes on to decoding (zeros decode up to trailing bytes).
  EXPECT_EQ(call_export(&header, bytes.data(), TVX_VERIFY_MAX_PROOF_LEN, 1),
            (Answer{VERIFY_ERROR, kUndecodable}));
  // The same zeros with the extra byte get the size message instead of kUndecodable, so the size
  // is checked before decoding.
  EXPECT_EQ(call_export(&header, bytes.data(), bytes.size(), 1),
            (Answer{VERIFY_ERROR, "proof too large: 67108865 bytes"}));
}

TEST(Export, UndecodableBytes) {
  EXPECT_EQ(call_export(kUndecodableBytes, 1), (Answer{VERIFY_ERROR, kUndecodable}));
}

// Version 9 is unknown as well, so two errors compete. The version is judged only after the bytes
// have decoded.
TEST(Export, DecodingFailureWinsOverUnknownCertificateVersion) {
  EXPECT_EQ(call_export(kUndecodableBytes, 9), (Answer{VERIFY_ERROR, kUndecodable}));
}

// Versions 1 to 3 are known, so 0 and 4 are the nearest unknown ones, and 0xFFFFFFFF must print
// unsigned, as 4294967295. The MoE proof matters with version 0: that is also below 2, yet the
// answer is the unknown-version error and not the gate's rejection.
TEST(Export, UnknownCertificateVersions) {
  for (const PlainProof& proof : {sample_proof(), sample_moe_proof()}) {
    const std::vector<uint8_t> bytes = encode_proof(proof);
    for (uint32_t version : {0u, 4u, 0xFFFFFFFFu}) {
      EXPECT_EQ(call_export(bytes, version),
                (Answer{VERIFY_ERROR,
                        "cert version: unknown certificate version: " + std::to_string(version)}));
    }
  }
}

TEST(Export, MoEProofsNeedVersion2) {
  PlainProof proof = sample_moe_proof();
  EXPECT_EQ(call_export(encode_proof(proof), 1), (Answer{VERIFY_REJECTED, kMoEGate}));
  // The gate comes before every structural check.
  proof.m = uint64_t(1) << 32;
  // With m = 2^32 the width check would answer "m exceeds u32". Getting the gate's text again
  // proves the order.
  EXPECT_EQ(call_export(encode_proof(proof), 1), (Answer{VERIFY_REJECTED, kMoEGate}));
}

// A rejection counts as success here: kSampleVerdict arises at strip extraction, which a call
// reaches only after the gate and the structural checks.
TEST(Export, ProofsWithoutMoEPassTheGateUnderEveryVersion) {
  const std::vector<uint8_t> bytes = encode_proof(sample_proof());
  for (uint32_t version : {1u, 2u, 3u}) {
    EXPECT_EQ(call_export(bytes, version), kSampleVerdict);
  }
}

// The message buffer is optional and must not influence the status. The four calls stop at
// different stages: decoding, the version gate, a leaf count and strip extraction.
TEST(Export, NullMessageBufferKeepsTheStatus) {
  using tvx::test::call_export_without_message;
  EXPECT_EQ(call_export_without_message(kUndecodableBytes, 1), VERIFY_ERROR);
  EXPECT_EQ(call_export_without_message(encode_proof(sample_moe_proof()), 1), VERIFY_REJECTED);
  PlainProof wrong_leaves = sample_proof();
  // The sample has m = 8 rows of k = 1024 bytes, which makes 8 leaves of 1024 bytes, so 9 is
  // wrong.
  wrong_leaves.a_proof.merkle_proof.num_leaves = 9;
  EXPECT_EQ(call_export_without_message(encode_proof(wrong_leaves), 3), VERIFY_REJECTED);
  EXPECT_EQ(call_export_without_message(encode_proof(sample_proof()), 1), VERIFY_REJECTED);
}

// The sample MoE proof uses all eight B^T rows of its expert: the expert conversion refuses it,
// whatever the difficulty.
TEST(Export, SampleMoEProofFillsItsExpertsRegion) {
  // Version 2 lets the proof through the gate. The bound is strict: a length of 8 against n_e = 8
  // is already refused.
  EXPECT_EQ(call_export(encode_proof(sample_moe_proof()), 2, 0x207fffff),
            (Answer{VERIFY_REJECTED, "rejected: B^T row indices length 8 is not less than n_e 8"}));
}

// One change to a sample proof and the rejection it must cause. The message is written in full,
// and the test cuts it to what the buffer can hold.
struct StructureCase {
  const char* name;
  std::function<void(PlainProof&)> change;
  // Must be true for a change that goes through p.moe, since the plain sample has nothing there to
  // dereference.
  bool moe;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StructureCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name; }

class StructuralCheck : public testing::TestWithParam<StructureCase> {};

TEST_P(StructuralCheck, RejectsWithItsMessage) {
  const StructureCase& c = GetParam();
  PlainProof proof = c.moe ? sample_moe_proof() : sample_proof();
  c.change(proof);
  // Version 2 admits both kinds of proof. The cut is needed: the BtLeafCountCountsEveryExpert text
  // has 128 bytes, one more than the buffer keeps, so its last digit never arrives.
  EXPECT_EQ(call_export(encode_proof(proof), 2),
            (Answer{VERIFY_REJECTED, tvx::test::delivered(c.message)}));
}

// The smallest value that no longer fits in 32 bits.
constexpr uint64_t kU32Limit = uint64_t(1) << 32;

// Several cases break two rules at once and expect the message of the earlier check: m = n = 2^32
// must report m, which pins the order. The lambda at the end turns each name into part of a test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Export, StructuralCheck,
    testing::Values(
        // Widths, in their order.
        StructureCase{"MExceedsU32", [](PlainProof& p) { p.m = p.n = kU32Limit; }, false,
                      "rejected: m exceeds u32"},
        StructureCase{"NExceedsU32", [](PlainProof& p) { p.n = p.k = kU32Limit; }, false,
                      "rejected: n exceeds u32"},
        StructureCase{"KExceedsU32", [](PlainProof& p) { p.k = kU32Limit; p.noise_rank = 1 << 16; },
                      false, "rejected: k exceeds u32"},
        StructureCase{"NoiseRankExceedsU16", [](PlainProof& p) { p.noise_rank = 1 << 16; }, false,
                      "rejected: noise_rank exceeds u16"},
        StructureCase{"EExceedsU16", [](PlainProof& p) { p.moe->e = p.moe->top_k = 1 << 16; }, true,
                      "rejected: e exceeds u16"},
        StructureCase{"TopKExceedsU16", [](PlainProof& p) { p.moe->top_k = 1 << 16; }, true,
                      "rejected: top_k exceeds u16"},
        // Leaf counts: A, then B^T, then routing.
        StructureCase{"ALeafCount",
                      [](PlainProof& p) {
                        // Both counts are wrong, since 8 is right for each tree. The message about
                        // A shows that A is checked first.
                        p.a_proof.merkle_proof.num_leaves = 9;
                        p.bt_proof.merkle_proof.num_leaves = 0;
                      },
                      false,
                      "rejected: ensure_eq failed: A Merkle tree declares 9 leaves but m=8 k=1024 "
                      "imply 8 || left = 9, right = 8"},
        StructureCase{"ALeafCountRoundsUp",
                      [](PlainProof& p) {
                        // 3000 / 1024 is about 2.93, so the count rounds up to 3. The declared 2
                        // is what rounding down would give.
                        p.m = 3;
                        p.k = 1000;  // 3000 bytes: 3 chunks
                        p.a_proof.row_indices = {0};
                        p.a_proof.merkle_proof.num_leaves = 2;
                      },
                      false,
                      "rejected: ensure_eq failed: A Merkle tree declares 2 leaves but m=3 "
                      "k=1000 imply 3 || left = 2, right = 3"},
        StructureCase{"BtLeafCount", [](PlainProof& p) { p.bt_proof.merkle_proof.num_leaves = 7; },
                      false,
                      "rejected: ensure_eq failed: B^T Merkle tree declares 7 leaves but n=8 "
                      "k=1024 (total columns 8) imply 8 || left = 7, right = 8"},
        StructureCase{"BtLeafCountCountsEveryExpert",
                      [](PlainProof& p) { p.bt_proof.merkle_proof.num_leaves = 8; }, true,
                      "rejected: ensure_eq failed: B^T Merkle tree declares 8 leaves but n=8 "
                      "k=1024 (total columns 16) imply 16 || left = 8, right = 16"},
        StructureCase{"BtStreamOverflows",
                      [](PlainProof& p) {
                        // A must pass for the B^T check to be reached: 1 * (2^32 - 1) bytes round
                        // up to 4194304 leaves, the count declared below.
                        p.m = 1;
                        // The largest values that pass the width checks. The B^T stream has 65535
                        // * 4294967295 = 281470681677825 columns, which still fits in 64 bits, but
                        // multiplying by k again does not.
                        p.n = p.k = kU32Limit - 1;
                        p.moe->e = 65535;
                        p.a_proof.merkle_proof.num_leaves = 4194304;
                        p.a_proof.row_indices = {0};
                      },
                      true,
                      "rejected: declared dimensions [281470681677825, 4294967295] overflow usize"},
        StructureCase{"RoutingLeafCount",
                      [](PlainProof& p) { p.moe->routing_proof.num_leaves = 2; }, true,
                      "rejected: ensure_eq failed: routing Merkle tree declares 2 leaves but m=8 "
                      "top_k=2 imply 1 || left = 2, right = 1"},
        StructureCase{"RoutingLeafCountOf257Entries",
                      [](PlainProof& p) {
                        // 256 four-byte entries fill one 1024-byte leaf, so 257 * 1 entries need a
                        // second. The A count follows m to 257 so that its own check passes first.
                        p.m = 257;
                        p.moe->top_k = 1;
                        p.a_proof.merkle_proof.num_leaves = 257;
                        p.moe->routing_proof.num_leaves = 1;
                      },
                      true,
                      "rejected: ensure_eq failed: routing Merkle tree declares 1 leaves but "
                      "m=257 top_k=1 imply 2 || left = 1, right = 2"},
        // Row indices.
        StructureCase{"ARowEqualToM", [](PlainProof& p) { p.a_proof.row_indices = {0, 1, 5, 8}; },
                      false, "rejected: routing entry 8 out of range for t=8"},
        StructureCase{"ARowEqualToMWithMoE",
                      [](PlainProof& p) { p.a_proof.row_indices = {9, 8}; }, true,
                      "rejected: routing entry 9 out of range for t=8"},
        StructureCase{"BtRowExceedsU32",
                      [](PlainProof& p) { p.bt_proof.row_indices = {0, kU32Limit, kU32Limit + 1}; },
                      false, "rejected: B row index exceeds u32"},
        // Patterns: rows first, then columns; decompose failures show only the outer text.
        StructureCase{"NoRows", [](PlainProof& p) { p.a_proof.row_indices = {}; }, false,
                      "rejected: pattern parsing error: Empty indices"},
        StructureCase{"RowsNotIncreasing", [](PlainProof& p) { p.a_proof.row_indices = {2, 2}; },
                      false, "rejected: pattern parsing error: Indices not strictly increasing"},
        StructureCase{"RowsOffsetNotAligned",
                      [](PlainProof& p) { p.a_proof.row_indices = {3, 4, 5, 6}; }, false,
                      "rejected: pattern parsing error: offset 3 is not valid for pattern"},
        StructureCase{"RowsNotPeriodic",
                      [](PlainProof& p) {
                        // The empty columns would add "Empty indices" to the text. The bare outer
                        // message shows that the rows failed first.
                        p.a_proof.row_indices = {0, 1, 3};
                        p.bt_proof.row_indices = {};
                      },
                      false, "rejected: pattern parsing error"},
        StructureCase{"NoColumns", [](PlainProof& p) { p.bt_proof.row_indices = {}; }, false,
                      "rejected: pattern parsing error: Empty indices"},
        StructureCase{"ColumnsNotPeriodic",
                      [](PlainProof& p) { p.bt_proof.row_indices = {0, 2, 3, 5}; }, false,
                      "rejected: pattern parsing error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sound structure with rank 0 reaches the tile program, whose dot-product length faults.
TEST(Export, RankZeroIsAnInternalFault) {
  // Rank 0 passes the u16 width check. The fault comes back as an answer with VERIFY_ERROR,
  // neither a verdict on the proof nor the end of the process.
  PlainProof proof = sample_proof();
  proof.noise_rank = 0;
  EXPECT_EQ(call_export(encode_proof(proof), 1),
            (Answer{VERIFY_ERROR, "panic: attempt to calculate the remainder with a divisor of zero"}));
}

// Calls from several threads at once share nothing: each gets its own answer.
TEST(Export, ConcurrentCallsAreIndependent) {
  PlainProof wrong_leaves = sample_proof();
  wrong_leaves.bt_proof.merkle_proof.num_leaves = 7;
  const tvx::test::MoECase moe = tvx::test::sample_moe_cases()[1];
  const PlainProof genuine_moe =
      tvx::test::build_moe_proof(moe.job, moe.tile, tvx::test::sample_header()).proof;
  PlainProof tampered_moe = genuine_moe;
  // One flipped bit leaves the sizes and leaf counts intact, so the proof decodes and passes the
  // structural checks. Only the recomputed routing hash differs from the commitment.
  tampered_moe.moe->routing_proof.leaves[0][0] ^= 1;
  struct Call {
    std::vector<uint8_t> bytes;
    uint32_t version;
    Answer expected;
  };
  // The list mixes acceptances, rejections at different stages and an error, so state leaking
  // between calls would show as a wrong status or text. The threads only read it.
  const std::vector<Call> calls = {
      {encode_proof(sample_proof()), 1, kSampleVerdict},
      {encode_proof(sample_moe_proof()), 1, {VERIFY_REJECTED, kMoEGate}},
      {encode_proof(genuine_moe), 2, {VERIFY_ACCEPTED, ""}},
      {encode_proof(genuine_moe), 3, {VERIFY_ACCEPTED, ""}},
      {encode_proof(tampered_moe), 2,
       {VERIFY_REJECTED,
        "rejected: hash_routing mismatch between Blake evaluation and public commitment"}},
      {encode_proof(wrong_leaves), 1,
       {VERIFY_REJECTED, "rejected: ensure_eq failed: B^T Merkle tree declares 7 leaves but n=8 "
                         "k=1024 (total columns 8) imply 8 || left = 7, right = 8"}},
      {kUndecodableBytes, 1, {VERIFY_ERROR, kUndecodable}},
  };
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized. Each thread writes only its own element, so
  // no lock is needed.
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Starting at t staggers the threads, so different calls overlap: thread 0 begins with
        // entry 0, thread 3 with entry 3, and thread 7 wraps round to entry 0.
        const Call& call = calls[(t + i) % calls.size()];
        // The easiest target keeps difficulty from deciding any answer, which the two accepted
        // entries rely on.
        if (!(call_export(call.bytes, call.version, 0x207fffff) == call.expected)) ++mismatches[t];
      }
    });
  }
  // Joining makes the counts written by the threads visible here. Destroying a thread that is
  // still joinable would end the program.
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
