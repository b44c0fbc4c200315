// What the host takes from the pack after a hit: the rebuilt noisy A rows, the A-row opening
// with its membership proof, and the witness of a queued trigger.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/chunk_tree.h"
#include "core/derive_job.h"
#include "core/generated_matrices.h"
#include "core/little_endian.h"
#include "core/membership_proof.h"
#include "core/noise.h"
#include "core/sibling_order.h"
#include "host/pack_opening.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
using host::parse_proof_record;
using host::parse_row_opening;
using host::RowOpening;
namespace {

// Drives a configured session through the linked pack and compares what comes back with values
// worked out on the host by the shared core code. The fixture configures the session and holds the
// input matrices. A test then either installs them with set_matrices, or leaves them out and names
// a generated pair by its index in the request. Exports and rebuilt rows are fetched in two steps,
// a size query that answers TVX_E_SPACE and then the write. Export buffers start out filled with
// this byte, so a refusal or failure that still wrote something would show.
constexpr std::uint8_t fill = 0xA5;

const tvx_pack_vtable& slots() { return linked_pack().table; }

// A row_count of 0 asks for the session's tile_rows, which is 2 in these tests. The work_index
// matters when no matrices were installed: it then picks the generated pair whose A is rebuilt.
tvx_rebuild_req rebuild_request(std::uint32_t first_row, std::uint32_t row_count,
                                std::uint32_t work_index = 0) {
  tvx_rebuild_req req = record<tvx_rebuild_req>();
  req.first_row = first_row;
  req.row_count = row_count;
  req.work_index = work_index;
  return req;
}

// The key field depends on the flag: for an A-row export without installed matrices it is the
// index of the generated pair, and for a trigger witness it is the work index to look for.
tvx_export_req export_request(std::uint32_t flags, std::uint32_t first_row = 0,
                              std::uint32_t row_count = 0, std::uint32_t key = 0) {
  tvx_export_req req = record<tvx_export_req>();
  req.flags = flags;
  req.first_row = first_row;
  req.row_count = row_count;
  req.key = key;
  return req;
}

// The conversion to unsigned is modulo 256, so the bit pattern survives: -1 becomes 0xFF. Hashing
// needs the raw bytes, not the signed values.
std::vector<std::uint8_t> as_bytes(const std::vector<std::int8_t>& values) {
  return {values.begin(), values.end()};
}

// Fixture with one configured session per test. A failed configure in SetUp is fatal, so the test
// body does not run on an unconfigured session.
class Openings : public PackDeviceTest {
 public:
  void SetUp() override {
    PackDeviceTest::SetUp();
    ASSERT_EQ(session.configure(spec), TVX_OK);
  }
  // The registry's own session object, not a copy: what a test writes here, such as a trigger
  // queue, is what the pack's calls then see. The lookup result is dereferenced unchecked, so the
  // session has to exist.
  pack::Session& state() { return *pack::find_session(session.handle()); }
  tvx_status set_matrices() {
    return linked_pack().set_matrices(session.handle(), a.data(), b.data(), spec.m, spec.n, spec.k,
                                      a_key.data(), bt_key.data());
  }
  // The key of the A chunk tree is the hash of the job header as the session stores it, so it is
  // fixed by the configuration and does not depend on the matrices.
  b3::Bytes32 job_key() {
    return b3::hash(std::span<const std::uint8_t>(state().config.job_header));
  }
  // Fills the fixture's info record, so a test that rebuilds more than once sees the description
  // of the latest call.
  tvx_status rebuild(const tvx_rebuild_req& req) {
    return slots().session_rebuild_a(session.handle(), &req, &info);
  }
  // Reads the rows of the last rebuild. It needs a rebuild that succeeded before it, because the
  // size query is expected to answer TVX_E_SPACE with the length, not TVX_E_EMPTY.
  std::vector<std::int8_t> rebuilt() {
    std::uint64_t length = 0;
    EXPECT_EQ(linked_pack().rebuilt_a(session.handle(), nullptr, 0, &length), TVX_E_SPACE);
    std::vector<std::int8_t> rows(length);
    EXPECT_EQ(linked_pack().rebuilt_a(session.handle(), rows.data(), rows.size(), &length), TVX_OK);
    return rows;
  }
  // The whole export: size query, then the write into exactly that size.
  tvx_status export_all(const tvx_export_req& req, std::vector<std::uint8_t>& out) {
    std::uint64_t length = 0;
    const tvx_status query = slots().session_export(session.handle(), &req, nullptr, 0, &length);
    // Any other status is a refusal made already at the size query; it goes back to the caller and
    // out stays as it was.
    if (query != TVX_E_SPACE) return query;
    out.assign(length, fill);
    std::uint64_t written = 0;
    const tvx_status status =
        slots().session_export(session.handle(), &req, out.data(), out.size(), &written);
    // The reported length is part of the contract: the full size on success and 0 on failure, so a
    // caller cannot take a failed write for a partial one.
    EXPECT_EQ(written, status == TVX_OK ? length : 0);
    return status;
  }

  ConfigSpec spec{.m = 24, .n = 40};  // A: 1536 bytes, two chunks
  TestSession session{linked_pack()};
  // The literal sizes have to agree with spec, since set_matrices passes these pointers together
  // with spec's dimensions. Different seeds keep the two matrices apart.
  std::vector<std::int8_t> a = matrix_bytes(24 * 64, 1), b = matrix_bytes(40 * 64, 2);
  // Two different keys, so that noise made for A with the other matrix's key would not match the
  // reference.
  const b3::Bytes32 a_key = test_key(5), bt_key = test_key(6);
  tvx_rebuild_info info{};
};

TEST_F(Openings, RebuiltRowsInCallerModeAreTheInstalledRowsWithTheirNoise) {
  ASSERT_EQ(set_matrices(), TVX_OK);
  // The reference adds noise to the whole matrix and the cases compare slices of it. A partial
  // rebuild must therefore give a row the same noise it has in the full matrix, wherever the
  // rebuild starts.
  const std::vector<std::int8_t> noisy = reference_noisy(a, 24, 64, 32, a_key, kANoiseLabel);
  struct Case {
    std::uint32_t first_row, row_count, rows;
  };
  // Case {22, 0, 2} leaves the count out and gets tile_rows, so rows 22 and 23, the last two. Case
  // {3, 5, 5} must return 5 * 64 = 320 bytes, which are bytes 192 to 511 of the reference.
  for (const Case c : {Case{3, 5, 5}, Case{22, 0, 2}, Case{0, 24, 24}}) {
    ASSERT_EQ(rebuild(rebuild_request(c.first_row, c.row_count)), TVX_OK);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.row_count, c.rows);
    EXPECT_EQ(info.k, 64u);
    EXPECT_EQ(info.bytes, c.rows * 64u);
    EXPECT_EQ(rebuilt(), std::vector<std::int8_t>(noisy.begin() + c.first_row * 64,
                                                  noisy.begin() + (c.first_row + c.rows) * 64));
  }
}

TEST_F(Openings, RebuiltRowsInGeneratedModeCarryTheNoiseOfTheGeneratedPair) {
  std::vector<std::int8_t> ga(24 * 64), gb(40 * 64);
  generate_matrices(spec.config_id, 7, ga, gb);
  // The noise key comes from the job header and both matrices, so B has to be generated too,
  // although the test looks at rows of A alone.
  const Result<DerivedJob> job =
      derive_job(std::span<const std::uint8_t, 128>(state().config.job_header), as_bytes(ga),
                 as_bytes(gb), 24, 40, 64, spec.cert_version);
  ASSERT_TRUE(job.has_value());
  // No matrices were installed, so work index 7 selects the same pair that generate_matrices made
  // above. Rows 4 to 6 are bytes 256 to 447.
  ASSERT_EQ(rebuild(rebuild_request(4, 3, 7)), TVX_OK);
  const std::vector<std::int8_t> noisy = reference_noisy(ga, 24, 64, 32, job->a_noise_key,
                                                         kANoiseLabel);
  EXPECT_EQ(rebuilt(), std::vector<std::int8_t>(noisy.begin() + 4 * 64, noisy.begin() + 7 * 64));
}

TEST_F(Openings, RebuildAndItsRowsRefuseWhatTheyCannotDo) {
  std::uint64_t length = 5;
  std::int8_t rows[256];
  // Before the first rebuild there is nothing to read. The length starts at 5 to show that this
  // refusal resets it to 0.
  EXPECT_EQ(linked_pack().rebuilt_a(session.handle(), rows, sizeof rows, &length), TVX_E_EMPTY);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(set_matrices(), TVX_OK);
  // Row 23 is the last of 24, so two rows from there would end at 25.
  EXPECT_EQ(rebuild(rebuild_request(23, 2)), TVX_E_INVALID);
  EXPECT_EQ(rebuild(rebuild_request(23, 0)), TVX_E_INVALID);  // tile_rows 2
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a plain comparison with 24. The range
  // check has to hold without that wrap.
  EXPECT_EQ(rebuild(rebuild_request(0xFFFFFFFFu, 2)), TVX_E_INVALID);
  ASSERT_EQ(rebuild(rebuild_request(2, 2)), TVX_OK);
  // Two rows of 64 bytes need 128, so 127 is the largest capacity that must fail. The length still
  // reports what is needed.
  EXPECT_EQ(linked_pack().rebuilt_a(session.handle(), rows, 127, &length), TVX_E_SPACE);
  EXPECT_EQ(length, 128u);
  // Setting B on its own after the pair takes the session out of the state in which A can be
  // rebuilt, hence TVX_E_STATE even for a valid row range.
  ASSERT_EQ(linked_pack().set_b(session.handle(), b.data(), spec.n, spec.k), TVX_OK);
  EXPECT_EQ(rebuild(rebuild_request(0, 2)), TVX_E_STATE);
  // The rows of the last rebuild stay.
  EXPECT_EQ(linked_pack().rebuilt_a(session.handle(), rows, sizeof rows, &length), TVX_OK);
  EXPECT_EQ(length, 128u);
}

TEST_F(Openings, ARowOpeningCarriesTheRowsAsStoredAndTheirProofUnderTheJobKey) {
  ASSERT_EQ(set_matrices(), TVX_OK);
  struct Case {
    std::uint32_t first_row, row_count;
    std::vector<std::uint64_t> chunks;
  };
  // Rows 15 and 16 are the last of chunk 0 and the first of chunk 1.
  for (const Case& c : {Case{15, 0, {0, 1}}, Case{3, 4, {0}}, Case{20, 4, {1}}}) {
    // Mirrors the pack's default for a count of 0. The first case thus covers rows 15 and 16,
    // bytes 960 to 1087, which straddle the chunk boundary at 1024 and need both chunks opened.
    const std::uint32_t rows = c.row_count != 0 ? c.row_count : spec.tile_rows;
    std::vector<std::uint8_t> out;
    ASSERT_EQ(export_all(export_request(TVX_EXPORT_A_ROWS, c.first_row, c.row_count), out), TVX_OK);
    const std::optional<RowOpening> opening = parse_row_opening(out);
    ASSERT_TRUE(opening.has_value()) << c.first_row;
    EXPECT_EQ(opening->m, 24u);
    EXPECT_EQ(opening->k, 64u);
    std::vector<std::uint32_t> want_rows(rows);
    std::iota(want_rows.begin(), want_rows.end(), c.first_row);
    EXPECT_EQ(opening->rows, want_rows);
    // Compared with the installed matrix itself, not with a noisy copy: an opening shows the rows
    // before noise is added.
    EXPECT_EQ(opening->values, std::vector<std::int8_t>(a.begin() + c.first_row * 64,
                                                        a.begin() + (c.first_row + rows) * 64));
    const std::vector<std::uint8_t> stream = as_bytes(a);
    const TreeKey tree = TreeKey::keyed(job_key());
    // The expected proof is built on the host from the whole matrix, so the chunk choice, the
    // sibling order and the root are all checked at once.
    const Result<MerkleProof> proof = open_chunks(build_chunk_tree(tree, stream), stream, c.chunks);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(opening->proof, *proof) << c.first_row;
    // A fixed 32 bytes, then 64 value bytes and 4 more for each row, then the proof record. For
    // rows 3 to 6 the first two parts take 32 + 4 * 68 = 304 bytes.
    EXPECT_EQ(out.size(), 32 + rows * (64 + 4) + opening->proof_record.size());
  }
}

TEST_F(Openings, ARowOpeningInGeneratedModeOpensTheGeneratedA) {
  std::vector<std::int8_t> ga(24 * 64), gb(40 * 64);
  generate_matrices(spec.config_id, 11, ga, gb);
  std::vector<std::uint8_t> out;
  // With no matrices installed the key field, 11, names the generated pair, just as work_index
  // does for a rebuild.
  ASSERT_EQ(export_all(export_request(TVX_EXPORT_A_ROWS, 8, 2, 11), out), TVX_OK);
  const std::optional<RowOpening> opening = parse_row_opening(out);
  ASSERT_TRUE(opening.has_value());
  EXPECT_EQ(opening->values, std::vector<std::int8_t>(ga.begin() + 8 * 64, ga.begin() + 10 * 64));
  // Two separate checks: the stated root is the commitment to the whole generated A, and the
  // opened chunks with their siblings lead to that same root.
  EXPECT_EQ(opening->proof.root, commit(job_key(), as_bytes(ga)));
  EXPECT_EQ(proof_root(opening->proof, job_key()), opening->proof.root);
}

TEST_F(Openings, ARowOpeningRefusesBeforeWritingAnything) {
  ASSERT_EQ(set_matrices(), TVX_OK);
  std::uint64_t needed = 0;
  const tvx_export_req good = export_request(TVX_EXPORT_A_ROWS, 0, 2);
  ASSERT_EQ(slots().session_export(session.handle(), &good, nullptr, 0, &needed), TVX_E_SPACE);
  // Rows 0 and 1 lie in chunk 0, so the record opens one chunk (1028 bytes) and carries chunk 1 as
  // its one sibling (32) after 56 fixed bytes. In total 32 + 136 + 1116 = 1284.
  EXPECT_EQ(needed, 32 + 2 * (64 + 4) + (56 + 1028 + 32));
  struct Case {
    std::string name;
    tvx_export_req req;
    std::uint64_t capacity;
    tvx_status status;
    std::uint64_t length;
  };
  // A short buffer still reports the size needed, so the caller can retry. The other refusals
  // report 0, because no size would make them succeed.
  const Case cases[] = {
      {"one byte short", good, needed - 1, TVX_E_SPACE, needed},
      {"with flag 2", export_request(TVX_EXPORT_A_ROWS | 0x2, 0, 2), needed, TVX_E_UNSUPPORTED, 0},
      {"with flag 4", export_request(TVX_EXPORT_A_ROWS | 0x4, 0, 2), needed, TVX_E_UNSUPPORTED, 0},
      {"rows beyond m", export_request(TVX_EXPORT_A_ROWS, 23, 2), needed, TVX_E_INVALID, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(needed, fill);
    std::uint64_t length = 99;
    EXPECT_EQ(slots().session_export(session.handle(), &c.req, out.data(), c.capacity, &length),
              c.status)
        << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    for (std::uint8_t byte : out) ASSERT_EQ(byte, fill) << c.name;
  }
  // This comes last because it makes the good request fail from here on. Even the size query is
  // refused then, with TVX_E_STATE and length 0.
  ASSERT_EQ(linked_pack().set_b(session.handle(), b.data(), spec.n, spec.k), TVX_OK);
  std::uint64_t length = 99;
  EXPECT_EQ(slots().session_export(session.handle(), &good, nullptr, 0, &length), TVX_E_STATE);
  EXPECT_EQ(length, 0u);
}

// A failing device call of either proof-writer run (the size query's or the writing one's)
// ends the export with the writer's status, nothing written and nothing leaked.
TEST_F(Openings, ARowOpeningPassesOnTheWritersDeviceFailures) {
  ASSERT_EQ(set_matrices(), TVX_OK);
  const tvx_export_req req = export_request(TVX_EXPORT_A_ROWS, 0, 2);
  std::uint64_t needed = 0;
  ASSERT_EQ(slots().session_export(session.handle(), &req, nullptr, 0, &needed), TVX_E_SPACE);
  struct Op {
    tvx_sim_op op;
    int error;
    tvx_status status;
  };
  for (const Op op : {Op{TVX_SIM_OP_MALLOC, gpu::error_memory_allocation, TVX_E_NOMEM},
                      Op{TVX_SIM_OP_COPY, gpu::error_launch_failure, TVX_E_GPU},
                      Op{TVX_SIM_OP_LAUNCH, gpu::error_launch_failure, TVX_E_GPU}}) {
    // The session's own buffers are live already, so the leak check compares with this baseline
    // and not with zero.
    const int allocations = tvx_sim_live_allocations();
    unsigned n = 1;
    // Fails the first call of the given kind, then the second, and so on. The loop ends when the
    // export makes fewer than n such calls, so the armed failure is not reached and the export
    // succeeds.
    for (;; ++n) {
      std::vector<std::uint8_t> out(needed, fill);
      std::uint64_t length = 99;
      ASSERT_EQ(tvx_sim_fail_nth(op.op, n, op.error), 0);
      const tvx_status status =
          slots().session_export(session.handle(), &req, out.data(), out.size(), &length);
      // Clears a failure that was armed but not reached; otherwise it could hit a later call
      // outside this pass.
      tvx_sim_reset();
      EXPECT_EQ(tvx_sim_live_allocations(), allocations);
      if (status == TVX_OK) break;
      EXPECT_EQ(status, op.status) << "op " << op.op << " call " << n;
      EXPECT_EQ(length, 0u);
      for (std::uint8_t byte : out) ASSERT_EQ(byte, fill) << "op " << op.op << " call " << n;
    }
    // Both runs of the writer failed in turn.
    EXPECT_GT(n, 4u) << "op " << op.op;
  }
}

TEST_F(Openings, AWitnessIsTheOldestMatchingTriggersMessageAndValueAndItStaysQueued) {
  // Builds a record with the two parts the export uses: the work index at byte 24 and the 96 bytes
  // of message and value at 48 to 143. The mark shifts those bytes, so records with different
  // marks differ in all of them.
  const auto trigger = [](std::uint32_t work_index, std::uint8_t mark) {
    pack::TriggerRecord record{};
    store_le<std::uint32_t>(record.data() + 24, work_index);
    for (std::size_t i = 48; i < 144; ++i) record[i] = std::uint8_t(mark + i);
    return record;
  };
  // Queued oldest first. The front entry has another work index and two entries share index 7, so
  // taking the front, or the newest match, would give the wrong bytes.
  state().triggers = {trigger(9, 1), trigger(7, 2), trigger(7, 3)};
  std::vector<std::uint8_t> out(96, fill);
  std::uint64_t length = 5;
  const tvx_export_req req = export_request(TVX_EXPORT_TRIGGER_WITNESS, 0, 0, 7);
  EXPECT_EQ(slots().session_export(session.handle(), &req, out.data(), 95, &length), TVX_E_SPACE);
  EXPECT_EQ(length, 96u);
  for (std::uint8_t byte : out) ASSERT_EQ(byte, fill);
  EXPECT_EQ(slots().session_export(session.handle(), &req, out.data(), 96, &length), TVX_OK);
  EXPECT_EQ(length, 96u);
  const pack::TriggerRecord oldest = trigger(7, 2);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), oldest.begin() + 48));
  EXPECT_EQ(state().triggers.size(), 3u);

  // A work index that no queued trigger has gives TVX_E_EMPTY, although the queue itself is not
  // empty.
  const tvx_export_req other = export_request(TVX_EXPORT_TRIGGER_WITNESS, 0, 0, 8);
  EXPECT_EQ(slots().session_export(session.handle(), &other, out.data(), 96, &length), TVX_E_EMPTY);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace tvx::pack_test
