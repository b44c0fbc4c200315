// Polls: trigger records collected from the buffer sets' mapped areas, batch bookkeeping, and
// the hits a submit drops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

const tvx_pack_vtable& slots() { return linked_pack().table; }

class Triggers : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    // A target no real tile meets, so the hits are only those the tests leave.
    ASSERT_EQ(session.configure(ConfigSpec{.target = Target{}}), TVX_OK);
  }

  pack::Session& state() { return *pack::find_session(session.handle()); }

  // What a tile kernel leaves after `hits` hits on a set: the count, and a record in each of
  // the first min(hits, 8) slots, told apart by work index 100 * set + slot.
  void leave_hits(std::uint32_t set, std::uint32_t hits) {
    pack::BufferSet& buffers = state().sets[set];
    // As a kernel would, after the count resets already queued on the set's stream.
    ASSERT_EQ(gpu::stream_synchronize(buffers.stream), gpu::success);
    write_device(buffers.trigger_count.get(), std::vector<std::uint32_t>{hits});
    for (std::uint32_t slot = 0; slot < std::min(hits, 8u); ++slot) {
      tvx_trigger record{};
      record.size = sizeof record;
      record.version = 1;
      record.work_index = 100 * set + slot;
      record.msg[15] = slot;
      std::memcpy(buffers.triggers.host() + slot * sizeof record, &record, sizeof record);
    }
  }

  tvx_poll_status poll() {
    tvx_poll_status status{};
    EXPECT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_OK);
    return status;
  }

  // The work indices of all queued triggers, oldest first.
  std::vector<std::uint32_t> pop_all() {
    std::vector<std::uint32_t> indices;
    tvx_trigger record;
    while (slots().session_pop_trigger(session.handle(), &record, sizeof record) == TVX_OK) {
      EXPECT_EQ(record.size, sizeof record);
      EXPECT_EQ(record.msg[15], record.work_index % 100);
      indices.push_back(record.work_index);
    }
    return indices;
  }

  TestSession session{linked_pack()};
};

TEST_F(Triggers, APollQueuesAtMostEightPerSetInSlotOrder) {
  leave_hits(0, 9);
  leave_hits(1, 2);
  poll();
  EXPECT_EQ(pop_all(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 100, 101}));
  // The poll reset both counts: nothing is collected twice.
  poll();
  EXPECT_EQ(pop_all(), std::vector<std::uint32_t>{});
}

TEST_F(Triggers, TriggersWaitInTheQueueAcrossPollsUntilPopped) {
  leave_hits(1, 1);
  poll();
  leave_hits(0, 1);
  poll();
  EXPECT_EQ(pop_all(), (std::vector<std::uint32_t>{100, 0}));
}

TEST_F(Triggers, AFailedWaitForSetOneKeepsTheTriggersOfSetZero) {
  leave_hits(0, 1);
  leave_hits(1, 1);
  tvx_sim_fail_nth(TVX_SIM_OP_STREAM_SYNC, 2, gpu::error_launch_failure);
  tvx_poll_status status;
  EXPECT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_E_GPU);
  tvx_sim_reset();
  EXPECT_EQ(pop_all(), std::vector<std::uint32_t>{0});
}

TEST_F(Triggers, ASubmitDropsTheUncollectedHitsOfItsSetOnly) {
  leave_hits(0, 2);
  leave_hits(1, 3);
  tvx_job_ticket ticket;
  ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
  ASSERT_EQ(ticket.job_id % 2, 1u);
  EXPECT_EQ(slots().session_submit(session.handle(), &ticket), TVX_OK);
  poll();
  EXPECT_EQ(pop_all(), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(Triggers, EachJobResetsAndFillsTheSetOfItsIdParity) {
  const ConfigSpec spec{.target = every_tile_hits};
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const MinedMatrices x = caller_matrices(spec, 5);
  ASSERT_EQ(linked_pack().set_matrices(session.handle(), x.a.data(), x.bt.data(), spec.m, spec.n,
                                       spec.k, x.a_key.data(), x.bt_key.data()),
            TVX_OK);
  // The hit count and the sorted work indices of the records a set holds once it is idle.
  const auto hits_of = [&](std::uint32_t set) {
    pack::BufferSet& buffers = state().sets[set];
    EXPECT_EQ(buffers.wait(), gpu::success);
    const std::uint32_t count = read_device<std::uint32_t>(buffers.trigger_count.get(), 1)[0];
    std::vector<std::uint32_t> indices;
    for (std::uint32_t slot = 0; slot < std::min(count, 8u); ++slot) {
      tvx_trigger record;
      std::memcpy(&record, buffers.triggers.host() + slot * sizeof record, sizeof record);
      indices.push_back(record.work_index);
    }
    std::sort(indices.begin(), indices.end());
    return std::pair{count, indices};
  };
  using Hits = std::pair<std::uint32_t, std::vector<std::uint32_t>>;
  leave_hits(0, 5);
  leave_hits(1, 6);
  tvx_job_ticket odd, even;
  ASSERT_EQ(session.create_job(make_job(1, 0, 3), odd), TVX_OK);
  ASSERT_EQ(session.create_job(make_job(1, 20, 2), even), TVX_OK);
  ASSERT_EQ(odd.job_id, 1u);
  ASSERT_EQ(even.job_id, 2u);

  ASSERT_EQ(slots().session_submit(session.handle(), &odd), TVX_OK);
  EXPECT_EQ(hits_of(1), (Hits{3, {0, 1, 2}}));
  EXPECT_EQ(hits_of(0).first, 5u);
  ASSERT_EQ(slots().session_submit(session.handle(), &even), TVX_OK);
  EXPECT_EQ(hits_of(0), (Hits{2, {20, 21}}));
  EXPECT_EQ(hits_of(1), (Hits{3, {0, 1, 2}}));
  EXPECT_EQ(poll().items_done, 5u);
}

TEST_F(Triggers, AReconfigurationDropsQueuedTriggersAndCounters) {
  leave_hits(0, 1);
  state().pending.push_back({7, 40, 0});
  EXPECT_EQ(poll().items_done, 40u);
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  const tvx_poll_status status = poll();
  EXPECT_EQ(status.batches_done, 0u);
  EXPECT_EQ(status.items_done, 0u);
  EXPECT_EQ(pop_all(), std::vector<std::uint32_t>{});
}

TEST_F(Triggers, PollsCountEveryPendingBatchOnce) {
  state().pending.push_back({7, 5, 0});
  state().pending.push_back({8, 0xFFFFFFFFu, 1});
  tvx_poll_status status = poll();
  EXPECT_EQ(status.batches_done, 2u);
  EXPECT_EQ(status.batches_pending, 0u);
  EXPECT_EQ(status.items_done, 5 + 0xFFFFFFFFull);
  state().pending.push_back({9, 1, 0});
  status = poll();
  EXPECT_EQ(status.batches_done, 3u);
  EXPECT_EQ(status.items_done, 6 + 0xFFFFFFFFull);
  EXPECT_TRUE(state().pending.empty());
}

}  // namespace
}  // namespace tvx::pack_test
