// The proof writer's "TVXP" records against the shared chunk tree and sibling order, its size
// query, its refusals and its device failures.

#include "pack/openings/proof_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/chunk_tree.h"
#include "core/membership_proof.h"
#include "core/sibling_order.h"
#include "host/pack_opening.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
using host::parse_proof_record;
using host::parse_row_opening;
using host::RowOpening;
namespace {

using pack::HashMode;

// Runs the proof writer on device 0 over small matrices and parses its records back, comparing
// them with proofs that the shared chunk tree builds on the host. The fixture's write helper makes
// every call in these tests except those that need arguments it cannot express, such as null
// pointers or a wrong length. Outputs start with known fill values. Refusals and device failures
// must leave both the record and the size untouched, whereas a buffer that is too small gets the
// size but no record.
constexpr std::uint8_t fill = 0xA5;
// Start value for the reported size. Finding it again after a call shows that the writer did not
// store a size.
constexpr std::uint64_t size_fill = 77;

struct Matrix {
  std::uint32_t m, k;
  std::vector<std::uint8_t> bytes;
};

// The product is widened before multiplying, and the seed follows from the dimensions, so a given
// shape has the same bytes in each test.
Matrix matrix(std::uint32_t m, std::uint32_t k) {
  const std::vector<std::int8_t> values = matrix_bytes(std::size_t(m) * k, m + k);
  return {m, k, {values.begin(), values.end()}};
}

class ProofWriter : public PackDeviceTest {
 protected:
  // An empty out vector is passed as a null pointer with capacity 0, which turns the call into a
  // size query. The matrix length is passed beside m and k because the writer checks that they
  // agree.
  tvx_status write(const Matrix& x, const std::vector<std::uint32_t>& rows, std::vector<std::uint8_t>& out,
                   std::uint64_t* size, HashMode mode = HashMode::keyed) const {
    return pack::write_proof(0, mode, key.data(), x.bytes.data(), x.bytes.size(), x.m, x.k,
                             rows.data(), std::uint32_t(rows.size()), out.empty() ? nullptr : out.data(),
                             out.size(), size);
  }

  const b3::Bytes32 key = test_key(4);
};

// One matrix shape with the rows asked for and the chunks those rows must lead to. The chunks are
// written out by hand, so the writer's mapping from rows to chunks is checked and not reused.
struct RecordCase {
  std::string name;
  std::uint32_t m, k;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint64_t> chunks;  // the chunks the record must open
  std::uint64_t size;                 // 0: not fixed by the case
  HashMode mode = HashMode::keyed;
};

TEST_F(ProofWriter, RecordsEqualTheSharedTreesProofByteForByte) {
  // Row r covers bytes r * k to r * k + k - 1, and a chunk is 1024 bytes. With k 384, row 2 is
  // bytes 768 to 1151 and needs chunks 0 and 1. With k 100, row 150 starts at 15000, in chunk 14.
  // Repeated or unsorted rows open a chunk once, in ascending chunk order. The size 2208 is 56
  // fixed bytes, 2 * 1028 for the opened chunks and 3 * 32 for siblings.
  const RecordCase cases[] = {
      {"one chunk", 16, 64, {3}, {0}, 1084},
      {"five chunks, rows in chunks 1 and 3", 20, 256, {4, 12}, {1, 3}, 2208},
      {"a row across a chunk boundary", 8, 384, {2}, {0, 1}, 0},
      {"two rows in one chunk, listed out of order and twice", 32, 64, {9, 5, 9}, {0}, 0},
      {"a short last chunk", 15, 100, {14}, {1}, 0},
      {"rows spread over 30 chunks", 300, 100, {299, 0, 150}, {0, 14, 29}, 0},
      {"plain hashing", 20, 256, {0}, {0}, 0, HashMode::plain},
  };
  for (const RecordCase& c : cases) {
    const Matrix x = matrix(c.m, c.k);
    const TreeKey tree = pack::tree_key(c.mode, key);
    std::vector<std::uint8_t> out(64 * 1024, fill);
    std::uint64_t size = size_fill;
    ASSERT_EQ(write(x, c.rows, out, &size, c.mode), TVX_OK) << c.name;
    if (c.size != 0) {
      EXPECT_EQ(size, c.size) << c.name;
    }
    // The buffer is larger than any of the records, so this catches a writer that runs past the
    // size it reports.
    for (std::size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], fill) << c.name << " " << i;
    const std::optional<MerkleProof> proof =
        parse_proof_record(std::span(out).first(std::size_t(size)));
    ASSERT_TRUE(proof.has_value()) << c.name;
    const Result<MerkleProof> expected = open_chunks(build_chunk_tree(tree, x.bytes), x.bytes, c.chunks);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*proof, *expected) << c.name;
    EXPECT_EQ(proof->root, commit(tree, x.bytes)) << c.name;
    // The root is recomputed from a key, so this step applies to keyed records; the plain case
    // rests on the two comparisons above.
    if (c.mode == HashMode::keyed) {
      EXPECT_EQ(proof_root(*proof, key), proof->root) << c.name;
    }
  }
}

TEST_F(ProofWriter, FiveChunksOpenedAtOneAndThreeCarryTheirSiblingsInCanonicalOrder) {
  const Matrix x = matrix(20, 256);
  std::vector<std::uint8_t> out(4096);
  std::uint64_t size = 0;
  ASSERT_EQ(write(x, {4, 12}, out, &size), TVX_OK);
  const std::optional<MerkleProof> proof = parse_proof_record(std::span(out).first(size));
  ASSERT_TRUE(proof.has_value());
  const TreeKey tree = TreeKey::keyed(key);
  // Chunks 1 and 3 are opened, so their partners 0 and 2 are needed. Chunk 4 has no partner in the
  // lower levels and joins at the root, so its own value is the third sibling.
  const std::vector<b3::Bytes32> siblings = {range_cv(tree, x.bytes, 0, 1024),
                                             range_cv(tree, x.bytes, 2048, 3072),
                                             range_cv(tree, x.bytes, 4096, 5120)};
  EXPECT_EQ(proof->siblings, siblings);
  EXPECT_EQ(proof->num_leaves, 5u);
  EXPECT_EQ(proof->leaf_indices, (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(ProofWriter, TheSizeQueryGivesTheExactSizeAndWritesNothing) {
  const Matrix x = matrix(20, 256);
  const std::vector<std::uint32_t> rows = {4, 12};
  std::vector<std::uint8_t> none;
  std::uint64_t size = size_fill;
  // The status is TVX_E_SPACE and not success, so a caller must treat it as the normal answer to a
  // size query.
  EXPECT_EQ(write(x, rows, none, &size), TVX_E_SPACE);
  EXPECT_EQ(size, 2208u);
  // One byte less than needed has to behave like the query: the size is reported and no part of
  // the record is written.
  std::vector<std::uint8_t> short_by_one(2207, fill);
  size = size_fill;
  EXPECT_EQ(write(x, rows, short_by_one, &size), TVX_E_SPACE);
  EXPECT_EQ(size, 2208u);
  for (std::uint8_t b : short_by_one) ASSERT_EQ(b, fill);
  std::vector<std::uint8_t> exact(2208, fill);
  EXPECT_EQ(write(x, rows, exact, &size), TVX_OK);
  EXPECT_EQ(parse_proof_record(exact).has_value(), true);
}

TEST_F(ProofWriter, RefusalsWriteNeitherRecordNorSize) {
  const Matrix x = matrix(16, 64);
  const std::vector<std::uint32_t> row = {1};
  struct Case {
    std::string name;
    std::function<tvx_status(std::uint8_t* out, std::uint64_t* size)> call;
  };
  // The lambda copies the pointers, not what they point to, so the matrix, the rows and the key
  // must outlive the cases. The capacity is fixed at 4096, large enough that space is not the
  // reason for a refusal.
  const auto call = [&](std::uint64_t length, std::uint32_t m, std::uint32_t k,
                        const std::uint32_t* rows, std::uint32_t count, const std::uint8_t* data,
                        HashMode mode, const std::uint8_t* k_) {
    return [=](std::uint8_t* out, std::uint64_t* size) {
      return pack::write_proof(0, mode, k_, data, length, m, k, rows, count, out, 4096, size);
    };
  };
  // The matrix has rows 0 to 15, so 16 is the first index out of range.
  const std::uint32_t row_m[] = {16};
  const std::uint8_t* d = x.bytes.data();
  const std::uint8_t* k_ = key.data();
  // Each case spoils one argument of a call that is otherwise valid. The k 0 case passes length 0
  // so that length equals m * k, and k itself has to be what is refused.
  const Case cases[] = {
      {"length other than m * k", call(1000, 16, 64, row.data(), 1, d, HashMode::keyed, k_)},
      {"row m", call(1024, 16, 64, row_m, 1, d, HashMode::keyed, k_)},
      {"no rows", call(1024, 16, 64, row.data(), 0, d, HashMode::keyed, k_)},
      {"null rows", call(1024, 16, 64, nullptr, 1, d, HashMode::keyed, k_)},
      {"null data", call(1024, 16, 64, row.data(), 1, nullptr, HashMode::keyed, k_)},
      {"k 0", call(0, 16, 0, row.data(), 1, d, HashMode::keyed, k_)},
      {"keyed without a key", call(1024, 16, 64, row.data(), 1, d, HashMode::keyed, nullptr)},
      {"unknown mode", call(1024, 16, 64, row.data(), 1, d, HashMode(2), k_)},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(4096, fill);
    std::uint64_t size = size_fill;
    EXPECT_EQ(c.call(out.data(), &size), TVX_E_INVALID) << c.name;
    EXPECT_EQ(size, size_fill) << c.name;
    for (std::uint8_t b : out) ASSERT_EQ(b, fill) << c.name;
  }
  std::vector<std::uint8_t> out(4096, fill);
  // A null size pointer needs its own call, since the cases above are all given a real one.
  EXPECT_EQ(pack::write_proof(0, HashMode::keyed, k_, d, 1024, 16, 64, row.data(), 1, out.data(),
                              out.size(), nullptr),
            TVX_E_INVALID);
  for (std::uint8_t b : out) ASSERT_EQ(b, fill);
}

// Every runtime call of the writer, made to fail in turn, for a one-chunk tree (the single
// root) and a five-chunk one (levels and the pair root).
TEST_F(ProofWriter, DeviceFailuresGiveTheirStatusWriteNothingAndLeakNothing) {
  struct Op {
    tvx_sim_op op;
    int error;
    tvx_status status;
  };
  // Running out of memory has its own status; the other device errors all come back as TVX_E_GPU.
  const Op ops[] = {{TVX_SIM_OP_MALLOC, gpu::error_memory_allocation, TVX_E_NOMEM},
                    {TVX_SIM_OP_COPY, gpu::error_launch_failure, TVX_E_GPU},
                    {TVX_SIM_OP_LAUNCH, gpu::error_launch_failure, TVX_E_GPU},
                    {TVX_SIM_OP_KERNEL, gpu::error_illegal_address, TVX_E_GPU},
                    {TVX_SIM_OP_SET_DEVICE, gpu::error_invalid_device, TVX_E_GPU}};
  for (const Matrix& x : {matrix(16, 64), matrix(20, 256)}) {
    const std::vector<std::uint32_t> rows = {1};
    const int allocations = tvx_sim_live_allocations();
    for (const Op& op : ops) {
      unsigned n = 1;
      // The armed call moves one further in each pass until the writer finishes without reaching
      // it. By then each earlier call of that kind has failed once.
      for (;; ++n) {
        std::vector<std::uint8_t> out(4096, fill);
        std::uint64_t size = size_fill;
        ASSERT_EQ(tvx_sim_fail_nth(op.op, n, op.error), 0);
        const tvx_status status = write(x, rows, out, &size);
        tvx_sim_reset();
        EXPECT_EQ(tvx_sim_live_allocations(), allocations) << op.op << " call " << n;
        if (status == TVX_OK) break;
        EXPECT_EQ(status, op.status) << "m " << x.m << " op " << op.op << " call " << n;
        // On a device failure the size keeps its start value, even though the writer may already
        // have worked it out.
        EXPECT_EQ(size, size_fill) << op.op << " call " << n;
        for (std::uint8_t b : out) ASSERT_EQ(b, fill) << op.op << " call " << n;
      }
      // A loop that ended at once would have tested nothing, so at least one call of each kind
      // must have failed.
      EXPECT_GT(n, 1u) << "op " << op.op;
    }
  }
}

}  // namespace
}  // namespace tvx::pack_test
