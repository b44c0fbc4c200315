// How a mining run shares its range: batches in order, never across a header's last tile,
// given back when a device fails and then handed out first; a taker that finds the range done
// waits while another device may still give some back. And the headers the range rolls over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include "core/job_key.h"
#include "host/work_plan.h"

namespace tvx::host {
namespace {

using Wait = WorkPlan::Wait;

std::vector<Batch> all_batches(WorkPlan& plan) {
  const std::atomic<bool> stop{false};
  std::vector<Batch> out;
  while (const std::optional<Batch> b = plan.next(Wait::kNo, stop)) out.push_back(*b);
  return out;
}

TEST(WorkPlan, BatchesRunInOrderAndStopAtEachHeadersLastTile) {
  struct Case {
    const char* what;
    uint64_t first, end, tiles_per_header;
    uint32_t batch;
    std::vector<Batch> batches;
  };
  const Case cases[] = {
      {"generated pairs, one header", 3, 6, 0, 1, {{0, 3, 1}, {0, 4, 1}, {0, 5, 1}}},
      {"generated, a short last batch", 0, 5, 0, 2, {{0, 0, 2}, {0, 2, 2}, {0, 4, 1}}},
      // 128 tiles a header: a batch of 256 is one header.
      {"caller, headers smaller than a batch", 0, 384, 128, 256,
       {{0, 0, 128}, {1, 0, 128}, {2, 0, 128}}},
      {"caller, a range from inside a header", 200, 700, 300, 256,
       {{0, 200, 100}, {1, 0, 256}, {1, 256, 44}, {2, 0, 100}}},
      {"caller, one header's last tile", 299, 300, 300, 256, {{0, 299, 1}}},
  };
  for (const Case& c : cases) {
    WorkPlan plan(c.first, c.end, c.tiles_per_header, c.batch, 1);
    EXPECT_EQ(all_batches(plan), c.batches) << c.what;
  }
}

TEST(WorkPlan, BatchesGivenBackAreHandedOutFirst) {
  WorkPlan plan(0, 4, 0, 1, 2);
  const std::atomic<bool> stop{false};
  ASSERT_EQ(plan.next(Wait::kNo, stop), (Batch{0, 0, 1}));
  ASSERT_EQ(plan.next(Wait::kNo, stop), (Batch{0, 1, 1}));
  plan.give_back({{0, 0, 1}});
  EXPECT_EQ(all_batches(plan), (std::vector<Batch>{{0, 0, 1}, {0, 2, 1}, {0, 3, 1}}));
}

// Two takers: the first finds the range done and waits, the second fails and gives its batch
// back, which the first then takes; once the second has left, the first ends.
TEST(WorkPlan, ATakerWaitsWhileAnotherMayGiveBatchesBack) {
  WorkPlan plan(0, 1, 0, 1, 2);
  std::atomic<bool> stop{false};
  const std::optional<Batch> held = plan.next(Wait::kNo, stop);
  ASSERT_TRUE(held);
  std::future<std::optional<Batch>> waiting =
      std::async(std::launch::async, [&] { return plan.next(Wait::kWhileOthersMine, stop); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  plan.give_back({*held});
  plan.leave();
  EXPECT_EQ(waiting.get(), held);
  EXPECT_EQ(plan.next(Wait::kWhileOthersMine, stop), std::nullopt);
}

TEST(WorkPlan, TakersThatAllWaitEndAndStopEndsAWait) {
  WorkPlan both(0, 0, 0, 1, 2);
  std::atomic<bool> stop{false};
  std::future<std::optional<Batch>> first =
      std::async(std::launch::async, [&] { return both.next(Wait::kWhileOthersMine, stop); });
  EXPECT_EQ(both.next(Wait::kWhileOthersMine, stop), std::nullopt);
  EXPECT_EQ(first.get(), std::nullopt);

  WorkPlan other(0, 0, 0, 1, 2);
  std::future<std::optional<Batch>> stopped =
      std::async(std::launch::async, [&] { return other.next(Wait::kWhileOthersMine, stop); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stop.store(true);
  EXPECT_EQ(stopped.get(), std::nullopt);
}

TEST(HeaderVariant, NumberZeroIsTheHeaderAndEachOtherChangesTheMerkleRootAndTheJobKey) {
  BlockHeaderParams base{};
  base.version = 0x20000000;
  for (int i = 0; i < 32; ++i) base.merkle_root[i] = uint8_t(7 * i);
  base.time = 1700000000;
  base.bits = 0x1e0fffff;
  auto same = [](const BlockHeaderParams& a, const BlockHeaderParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  EXPECT_TRUE(same(header_variant(base, 0), base));
  const BlockHeaderParams h = header_variant(base, 0x0102);
  EXPECT_EQ(h.merkle_root[0], base.merkle_root[0] ^ 0x02);
  EXPECT_EQ(h.merkle_root[1], base.merkle_root[1] ^ 0x01);
  for (int i = 2; i < 32; ++i) EXPECT_EQ(h.merkle_root[i], base.merkle_root[i]) << i;
  EXPECT_EQ(h.time, base.time);
  EXPECT_EQ(h.bits, base.bits);
  const MiningConfig config{.rows_pattern = {}, .cols_pattern = {}, .k = 1024,
                            .noise_rank = 32, .moe = std::nullopt};
  EXPECT_NE(job_key(job_header(h, config)), job_key(job_header(base, config)));
  EXPECT_NE(job_key(job_header(header_variant(base, 1), config)),
            job_key(job_header(header_variant(base, 2), config)));
}

}  // namespace
}  // namespace tvx::host
