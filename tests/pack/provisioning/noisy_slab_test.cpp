// The noisy slab and the pair lists that installing caller matrices leaves on the device,
// against the shared noise algorithms.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/noise.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

struct Shape {
  std::uint32_t m, n, k, r;
};

class NoisySlab : public PackDeviceTest {
 protected:
  // Configures the session for the shape (2 x 4 tiles) and installs fresh matrices and keys.
  void install(const Shape& shape) {
    shape_ = shape;
    ConfigSpec spec;
    spec.m = shape.m, spec.n = shape.n, spec.k = shape.k, spec.noise_rank = shape.r;
    ASSERT_EQ(session_.configure(spec), TVX_OK);
    a_ = matrix_bytes(std::size_t(shape.m) * shape.k, shape.k);
    b_ = matrix_bytes(std::size_t(shape.n) * shape.k, shape.k + 1);
    ASSERT_EQ(linked_pack().set_matrices(session_.handle(), a_.data(), b_.data(), shape.m, shape.n,
                                         shape.k, a_key_.data(), bt_key_.data()),
              TVX_OK);
  }

  pack::Session& session() { return *pack::find_session(session_.handle()); }

  // The slab holds exactly the noisy A and B^T of the installed matrices and keys.
  void expect_slab(const std::vector<std::int8_t>& a, const std::vector<std::int8_t>& b) {
    const pack::NoisySlab& slab = session().slab;
    ASSERT_TRUE(slab.valid);
    const Shape& s = shape_;
    EXPECT_EQ(read_device<std::int8_t>(slab.a.get(), a.size()),
              reference_noisy(a, s.m, s.k, s.r, a_key_, kANoiseLabel));
    EXPECT_EQ(read_device<std::int8_t>(slab.bt.get(), b.size()),
              reference_noisy(b, s.n, s.k, s.r, bt_key_, kBtNoiseLabel));
  }

  // Both sets hold the matrices and the pair lists of the keys.
  void expect_sets(const std::vector<std::int8_t>& b) {
    const Shape& s = shape_;
    std::vector<std::uint32_t> pairs_a, pairs_bt;
    for (const ColumnPair& p : column_pairs(a_key_, kANoiseLabel, std::uint16_t(s.r), s.k)) {
      pairs_a.insert(pairs_a.end(), {p.x, p.y});
    }
    for (const ColumnPair& p : column_pairs(bt_key_, kBtNoiseLabel, std::uint16_t(s.r), s.k)) {
      pairs_bt.insert(pairs_bt.end(), {p.x, p.y});
    }
    for (const pack::BufferSet& set : session().sets) {
      EXPECT_EQ(read_device<std::int8_t>(set.a.get(), a_.size()), a_);
      EXPECT_EQ(read_device<std::int8_t>(set.b.get(), b.size()), b);
      EXPECT_EQ(read_device<std::uint32_t>(set.pairs_a.get(), 2 * s.k), pairs_a);
      EXPECT_EQ(read_device<std::uint32_t>(set.pairs_bt.get(), 2 * s.k), pairs_bt);
    }
  }

  TestSession session_{linked_pack()};
  Shape shape_{};
  std::vector<std::int8_t> a_, b_;
  b3::Bytes32 a_key_ = test_key(1), bt_key_ = test_key(2);
};

// k a multiple of 16 runs 16 columns per thread, other k one value per thread through the
// identity rows; A and B^T share one scratch of max(m, n) rows.
TEST_F(NoisySlab, HoldsTheNoisyMatricesForEveryRowLength) {
  for (const Shape shape : {Shape{24, 40, 1040, 64}, Shape{24, 40, 1000, 64}, Shape{40, 24, 48, 32},
                            Shape{17, 9, 37, 1024}}) {
    SCOPED_TRACE(::testing::Message()
                 << "m " << shape.m << " n " << shape.n << " k " << shape.k << " r " << shape.r);
    install(shape);
    expect_slab(a_, b_);
    expect_sets(b_);
    const std::uint32_t rows = std::max(shape.m, shape.n);
    EXPECT_EQ(session().noise_scratch.capacity, rows);
    std::vector<std::uint32_t> identity(rows);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(read_device<std::uint32_t>(session().noise_scratch.identity_rows.get(), rows),
              identity);
  }
}

TEST_F(NoisySlab, NewSeedsRebuildItInPlace) {
  install({24, 40, 64, 32});
  const void* slab_a = session().slab.a.get();
  const void* identity = session().noise_scratch.identity_rows.get();
  a_key_ = test_key(7), bt_key_ = test_key(8);
  ASSERT_EQ(linked_pack().set_seeds(session_.handle(), a_key_.data(), bt_key_.data()), TVX_OK);
  expect_slab(a_, b_);
  expect_sets(b_);
  EXPECT_EQ(session().slab.a.get(), slab_a);
  EXPECT_EQ(session().noise_scratch.identity_rows.get(), identity);
}

TEST_F(NoisySlab, ANewBInvalidatesItUntilTheNextSeeds) {
  install({24, 40, 1000, 64});
  const std::vector<std::int8_t> b = matrix_bytes(b_.size(), 99);
  ASSERT_EQ(linked_pack().set_b(session_.handle(), b.data(), 40, 1000), TVX_OK);
  EXPECT_FALSE(session().slab.valid);
  EXPECT_TRUE(session().host_a.empty());
  EXPECT_EQ(session().host_b, b);
  expect_sets(b);
  ASSERT_EQ(linked_pack().set_seeds(session_.handle(), a_key_.data(), bt_key_.data()), TVX_OK);
  expect_slab(a_, b);
}

TEST_F(NoisySlab, AReconfigurationReleasesIt) {
  install({24, 40, 64, 32});
  const int with_slab = tvx_sim_live_allocations();
  ASSERT_EQ(session_.configure(ConfigSpec{.m = 24, .n = 40}), TVX_OK);
  EXPECT_FALSE(session().slab.allocated);
  EXPECT_FALSE(session().matrices_set);
  EXPECT_EQ(session().noise_scratch.capacity, 0u);
  // Slab A and B^T, identity rows and factor buffer.
  EXPECT_EQ(tvx_sim_live_allocations(), with_slab - 4);
}

}  // namespace
}  // namespace tvx::pack_test
