// Matrices generated on the device (rotate A, generate B): their bytes on both buffer sets,
// the commitment handed back, the session state every provisioning operation leaves, and the
// device failures of the generators.

#include <blake3.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/provisioning/host_hash.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// The expansion of a seed: the keyed extendable output of the empty input, each byte b as
// (b AND 63) - 32.
std::vector<std::uint8_t> expanded(const b3::Bytes32& seed, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, seed.data());
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  // Keeping the low six bits gives values from -32 to 31. A byte of 197 becomes 5 - 32 = -27 and
  // is stored as 229, so the result compares directly with raw device bytes.
  for (std::uint8_t& b : out) b = std::uint8_t(std::int8_t((b & 63) - 32));
  return out;
}

// rotate_a and generate_b share the seed to expand, the key for the commitment and the root that
// receives it. Each successful call overwrites root, so a test has to compare it before generating
// again.
class MatrixGeneration : public PackDeviceTest {
 public:
  // The lookup is dereferenced at once, so this needs a registered session and cannot be used
  // after session.destroy().
  pack::Session& state() { return *pack::find_session(session.handle()); }
  tvx_status set_matrices() {
    return linked_pack().set_matrices(session.handle(), a.data(), b.data(), spec.m, spec.n, spec.k,
                                      key.data(), key.data());
  }
  tvx_status rotate_a() {
    return linked_pack().rotate_a(session.handle(), seed.data(), key.data(), root.data());
  }
  tvx_status generate_b() {
    return linked_pack().generate_b(session.handle(), seed.data(), key.data(), root.data());
  }
  std::vector<std::uint8_t> device_bytes(const pack::DeviceBuffer& buffer, std::size_t n) {
    return read_device<std::uint8_t>(buffer.get(), n);
  }

  ConfigSpec spec{.m = 48, .n = 32};  // A 3072 bytes (3 chunks), B 2048 (2 chunks)
  TestSession session{linked_pack()};
  std::vector<std::int8_t> a = matrix_bytes(48 * 64, 1), b = matrix_bytes(32 * 64, 2);
  // Key and seed differ, so a generator that swapped the two would produce other bytes and another
  // commitment.
  const b3::Bytes32 key = test_key(8), seed = test_key(13);
  b3::Bytes32 root{};
};

TEST_F(MatrixGeneration, RotateAWritesTheExpansionToBothSetsAndReturnsItsCommitment) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  // No matrices are installed beforehand; a configured session is enough for generating.
  ASSERT_EQ(rotate_a(), TVX_OK);
  const std::vector<std::uint8_t> want = expanded(seed, 48 * 64);
  EXPECT_EQ(device_bytes(state().sets[0].a, want.size()), want);
  EXPECT_EQ(device_bytes(state().sets[1].a, want.size()), want);
  // The expected commitment is computed on the host from the expansion, not from bytes read back,
  // so it checks the device's hashing independently.
  EXPECT_EQ(root, pack::host_commit(pack::HashMode::keyed, key, want));
}

TEST_F(MatrixGeneration, GenerateBWritesTheExpansionToBothSetsAndReturnsItsCommitment) {
  ASSERT_EQ(session.configure(spec), TVX_OK);
  ASSERT_EQ(generate_b(), TVX_OK);
  const std::vector<std::uint8_t> want = expanded(seed, 32 * 64);
  EXPECT_EQ(device_bytes(state().sets[0].b, want.size()), want);
  EXPECT_EQ(device_bytes(state().sets[1].b, want.size()), want);
  EXPECT_EQ(root, pack::host_commit(pack::HashMode::keyed, key, want));
}

// On the GEMM shape the GEMM path reads the slab, not the sets: set 1 keeps its former A.
TEST_F(MatrixGeneration, OnTheGemmShapeOnlySetZeroGetsTheNewA) {
  spec = ConfigSpec{.k = 128, .noise_rank = 128, .m = 128, .n = 256, .tile_rows = 2,
                    .tile_cols = 64, .cols = {0, 1, 3, 31, 0, 0}};
  ASSERT_EQ(session.configure(spec), TVX_OK);
  // A now takes 128 * 128 = 16384 bytes and B 256 * 128 = 32768, so both members have to be
  // replaced before the install reads them.
  a = matrix_bytes(128 * 128, 3);
  b = matrix_bytes(256 * 128, 4);
  // The install puts the caller's A in both sets. Set 1 then holds known bytes that differ from
  // the expansion, which lets the test tell a kept A from a rewritten one.
  ASSERT_EQ(set_matrices(), TVX_OK);
  ASSERT_EQ(rotate_a(), TVX_OK);
  const std::vector<std::uint8_t> want = expanded(seed, a.size());
  EXPECT_EQ(device_bytes(state().sets[0].a, a.size()), want);
  EXPECT_EQ(device_bytes(state().sets[1].a, a.size()), std::vector<std::uint8_t>(a.begin(), a.end()));
  EXPECT_EQ(root, pack::host_commit(pack::HashMode::keyed, key, want));
}

TEST_F(MatrixGeneration, TheMatrixMustBeWholeChunksAndAtLeastTwo) {
  struct Case {
    std::uint32_t m, n;
    tvx_status a, b;
  };
  // At 64 bytes for each row of A or column of B, 16 make one whole 1024-byte chunk, which is too
  // few, while 20 and 24 end inside a chunk. The mixed cases show that each generator judges only
  // its own matrix.
  for (const Case c : {Case{16, 24, TVX_E_INVALID, TVX_E_INVALID},  // 1024 and 1536 bytes
                       Case{32, 20, TVX_OK, TVX_E_INVALID},          // 2048 and 1280
                       Case{24, 48, TVX_E_INVALID, TVX_OK}}) {      // 1536 and 3072
    ASSERT_EQ(session.configure(ConfigSpec{.m = c.m, .n = c.n}), TVX_OK);
    EXPECT_EQ(rotate_a(), c.a) << c.m << " rows";
    EXPECT_EQ(generate_b(), c.b) << c.n << " columns";
  }
  ASSERT_EQ(session.destroy(), TVX_OK);
  // A session without a configuration answers with a state error, not with the invalid status used
  // for unsuitable sizes.
  TestSession unconfigured{linked_pack()};
  EXPECT_EQ(linked_pack().rotate_a(unconfigured.handle(), seed.data(), key.data(), root.data()),
            TVX_E_STATE);
}

// The state each provisioning operation leaves, from generated-matrix mode and from caller
// matrices with a built slab.
TEST_F(MatrixGeneration, EachOperationLeavesTheStateOfTheTable) {
  struct State {
    bool matrices_set, slab_built, host_a, host_b;
    bool operator==(const State&) const = default;
  };
  struct Row {
    std::string operation;
    bool installed_first;
    std::function<tvx_status(MatrixGeneration&)> run;
    tvx_status status;
    // Rotating A with nothing installed does not count as having matrices, while setting or
    // generating B does. After an install, a generated matrix loses its host copy and the other
    // keeps its own, but set B drops the copy of A.
    State after;
  };
  const auto set_matrices = [](MatrixGeneration& t) { return t.set_matrices(); };
  const auto set_seeds = [](MatrixGeneration& t) {
    return linked_pack().set_seeds(t.session.handle(), t.key.data(), t.key.data());
  };
  const auto set_b = [](MatrixGeneration& t) {
    return linked_pack().set_b(t.session.handle(), t.b.data(), t.spec.n, t.spec.k);
  };
  const auto rotate_a = [](MatrixGeneration& t) { return t.rotate_a(); };
  const auto generate_b = [](MatrixGeneration& t) { return t.generate_b(); };
  // Set B marks the slab invalid: it holds the noise of the former B.
  const Row rows[] = {
      {"set matrices", false, set_matrices, TVX_OK, {true, true, true, true}},
      {"set seeds", true, set_seeds, TVX_OK, {true, true, true, true}},
      {"set seeds without matrices", false, set_seeds, TVX_E_STATE, {false, false, false, false}},
      {"set B", true, set_b, TVX_OK, {true, false, false, true}},
      {"set B without matrices", false, set_b, TVX_OK, {true, false, false, true}},
      {"rotate A", true, rotate_a, TVX_OK, {true, false, false, true}},
      {"rotate A without matrices", false, rotate_a, TVX_OK, {false, false, false, false}},
      {"generate B", true, generate_b, TVX_OK, {true, false, true, false}},
      {"generate B without matrices", false, generate_b, TVX_OK, {true, false, false, false}},
  };
  for (const Row& row : rows) {
    // Configuring again clears the matrices and slab of the row before, which the rows without an
    // install rely on.
    ASSERT_EQ(session.configure(spec), TVX_OK);
    if (row.installed_first) {
      ASSERT_EQ(this->set_matrices(), TVX_OK);
    }
    EXPECT_EQ(row.run(*this), row.status) << row.operation;
    const pack::Session& s = state();
    // The state is compared after a refused operation too: seeds without matrices must leave all
    // four flags false.
    EXPECT_EQ((State{s.matrices_set, s.slab.valid, !s.host_a.empty(), !s.host_b.empty()}),
              row.after)
        << row.operation;
  }
}

// Every runtime call of a generator, made to fail in turn: the documented status and text, the
// scratch and root kept once made (and absent when they could not be), nothing else left.
TEST_F(MatrixGeneration, DeviceFailuresGiveTheirStatusAndText) {
  struct Op {
    tvx_sim_op op;
    int error;
    tvx_status status;
  };
  // Only a failed allocation is answered as out of memory; the other errors reach the caller as
  // device failures.
  const Op ops[] = {{TVX_SIM_OP_SET_DEVICE, gpu::error_invalid_device, TVX_E_GPU},
                    {TVX_SIM_OP_STREAM_SYNC, gpu::error_launch_failure, TVX_E_GPU},
                    {TVX_SIM_OP_MALLOC, gpu::error_memory_allocation, TVX_E_NOMEM},
                    {TVX_SIM_OP_LAUNCH, gpu::error_launch_failure, TVX_E_GPU},
                    {TVX_SIM_OP_KERNEL, gpu::error_illegal_address, TVX_E_GPU},
                    {TVX_SIM_OP_COPY, gpu::error_launch_failure, TVX_E_GPU}};
  struct Generator {
    const char* context;
    std::function<tvx_status(MatrixGeneration&)> run;
  };
  const Generator generators[] = {{"rotate_a", [](MatrixGeneration& t) { return t.rotate_a(); }},
                                  {"generate_b", [](MatrixGeneration& t) { return t.generate_b(); }}};
  for (const Generator& g : generators) {
    for (const Op& op : ops) {
      unsigned n = 1;
      // n grows until the generator makes fewer than n calls of the operation. The fault then
      // stays unused, the run succeeds and the loop ends.
      for (;; ++n) {
        // Each round starts without scratch or root, so what is kept afterwards depends on this
        // round alone.
        ASSERT_EQ(session.configure(spec), TVX_OK);
        const int allocations = tvx_sim_live_allocations();
        ASSERT_EQ(tvx_sim_fail_nth(op.op, n, op.error), 0);
        const tvx_status status = g.run(*this);
        tvx_sim_reset();
        const pack::Session& s = state();
        // Counts the buffers a generator may leave behind, from 0 to 2. The allocation check that
        // uses it comes before the break, so it also holds for a successful run.
        const int kept = bool(s.generation_scratch) + bool(s.generation_root);
        EXPECT_EQ(tvx_sim_live_allocations(), allocations + kept) << g.context << " op " << op.op;
        if (status == TVX_OK) break;
        EXPECT_EQ(status, op.status) << g.context << " op " << op.op << " call " << n;
        if (op.op == TVX_SIM_OP_MALLOC) {
          // The buffers are made one after the other: a failure of the first allocation keeps 0, a
          // failure of the second keeps 1.
          EXPECT_EQ(kept, int(n) - 1) << g.context << " call " << n;
        } else if (op.op != TVX_SIM_OP_SET_DEVICE && !(op.op == TVX_SIM_OP_STREAM_SYNC && n <= 2)) {
          // rfind with position 0 is a starts-with test. Device selection and the first two stream
          // waits are exempt from this prefix.
          EXPECT_EQ(linked_pack().last_error().rfind(std::string(g.context) + ": ", 0), 0u)
              << linked_pack().last_error();
        }
        // The first launch is the expansion and later ones belong to the Merkle commitment, so n
        // alone decides the text.
        if (op.op == TVX_SIM_OP_LAUNCH) {
          EXPECT_EQ(linked_pack().last_error(),
                    std::string(g.context) + (n == 1 ? ": expand launch failed"
                                                     : ": merkle launch failed"));
        }
      }
      // A generator that never called the operation would succeed at n = 1 with no failure tested,
      // and this catches that.
      EXPECT_GT(n, 1u) << g.context << " op " << op.op;
      // A failed generation can be repeated.
      EXPECT_EQ(g.run(*this), TVX_OK);
    }
  }
}

}  // namespace
}  // namespace tvx::pack_test
