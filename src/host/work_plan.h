#pragma once
// How a mining run shares its work range between devices. With generated matrices a work index
// is a pair the pack generates, all under one header. With caller matrices a work index g is
// tile g mod T of header number g div T (T tiles per header): a header's tiles are mined once,
// and the next header (another extra nonce, header_variant) gives fresh work.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "tvx/proof_verify.h"

namespace tvx::host {

// Header number 0 is `base`; number n > 0 is `base` with its merkle_root's first eight bytes
// XORed with n (little-endian), as an extra nonce in a coinbase would change the root.
BlockHeaderParams header_variant(const BlockHeaderParams& base, uint64_t number);

// A job's share of the range: work indices [first, first + count) under header `header`. With
// caller matrices first and count are tile indices of that header; they never pass its tiles.
struct Batch {
  uint64_t header = 0;
  uint32_t first = 0;
  uint32_t count = 0;

  bool operator==(const Batch&) const = default;
};

// Hands out the batches of [first, end) in order, each to one taker, so no two devices mine
// the same work. Batches a device could not finish are given back and handed out first; so a
// taker that finds the range done waits while another device might still give some back.
class WorkPlan {
 public:
  // tiles_per_header: T with caller matrices, 0 with generated ones (one header). Needs
  // batch > 0, and end <= 2^32 with generated matrices. `takers` devices take from it.
  WorkPlan(uint64_t first, uint64_t end, uint64_t tiles_per_header, uint32_t batch,
           uint32_t takers);

  enum class Wait { kNo, kWhileOthersMine };
  // The next batch. Once the range is done, with Wait::kWhileOthersMine, waits until a batch
  // is given back, or every taker that has not left waits too, or `stop` is set.
  std::optional<Batch> next(Wait wait, const std::atomic<bool>& stop);
  void give_back(const std::vector<Batch>& batches);
  // A taker that takes no more.
  void leave();

 private:
  std::optional<Batch> take();  // under the lock

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t takers_;
  uint32_t waiting_ = 0;
  bool finished_ = false;
  uint64_t next_;
  const uint64_t end_;
  const uint64_t tiles_per_header_;
  const uint32_t batch_;
  std::deque<Batch> returned_;
};

}  // namespace tvx::host
