/*
 * Drives a session through the function table for the mining tests. The constructor configures it
 * and expands the descriptors into offsets; install may then supply matrices, submit creates and
 * queues a job, poll reads the counters, and pop_all drains the records.
 */
#include "support/mining_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/matrices.h"

namespace tvx::pack_test {

std::vector<std::uint32_t> descriptor_offsets(const Descriptor& d) {
  // Fields hold values less one, and each stride is a multiple of the span below it. {0, 1, 1, 1,
  // 0, 0} has stride0 1, count0 2, stride1 2 * 1 * 2 = 4 and count1 2, giving 0, 1, 4, 5.
  const std::uint64_t stride0 = d[0] + 1, count0 = d[1] + 1;
  const std::uint64_t stride1 = (d[2] + 1) * stride0 * count0, count1 = d[3] + 1;
  const std::uint64_t stride2 = (d[4] + 1) * stride1 * count1, count2 = d[5] + 1;
  std::vector<std::uint32_t> offsets;
  for (std::uint64_t i2 = 0; i2 < count2; ++i2) {
    for (std::uint64_t i1 = 0; i1 < count1; ++i1) {
      for (std::uint64_t i0 = 0; i0 < count0; ++i0) {
        offsets.push_back(std::uint32_t(i2 * stride2 + i1 * stride1 + i0 * stride0));
      }
    }
  }
  return offsets;
}

MinedMatrices caller_matrices(const ConfigSpec& spec, std::uint32_t seed) {
  MinedMatrices x;
  x.a = matrix_bytes(std::size_t(spec.m) * spec.k, seed);
  // The next seed makes B^T and its key differ from A's.
  x.bt = matrix_bytes(std::size_t(spec.n) * spec.k, seed + 1);
  x.k = spec.k;
  x.r = spec.noise_rank;
  x.a_key = test_key(std::uint8_t(seed));
  x.bt_key = test_key(std::uint8_t(seed + 1));
  return x;
}

MiningSession::MiningSession(const PackApi& api, const ConfigSpec& spec)
    : api_(api),
      session_(api),
      config_(make_config(spec)),
      row_offsets_(descriptor_offsets(spec.rows)),
      col_offsets_(descriptor_offsets(spec.cols)) {
  configured_ = api_.table.session_configure(session_.handle(), &config_) == TVX_OK;
}

tvx_status MiningSession::install(const MinedMatrices& x) const {
  return api_.set_matrices(session_.handle(), x.a.data(), x.bt.data(), config_.m, config_.n,
                           config_.k, x.a_key.data(), x.bt_key.data());
}

tvx_status MiningSession::submit(std::uint32_t first, std::uint32_t count,
                                 std::uint32_t batch_tiles, std::uint32_t job_tag) const {
  tvx_job_desc desc = make_job(config_.config_id, first, count, job_tag);
  desc.batch_tiles = batch_tiles;
  tvx_job_ticket ticket;
  // A failed creation returns before the id is stored, so last_set still describes the last job
  // made.
  if (const tvx_status status = session_.create_job(desc, ticket)) return status;
  last_job_id_ = ticket.job_id;
  return api_.table.session_submit(session_.handle(), &ticket);
}

tvx_poll_status MiningSession::poll() const {
  tvx_poll_status status{};
  EXPECT_EQ(api_.table.session_poll(session_.handle(), nullptr, &status), TVX_OK);
  return status;
}

std::vector<tvx_trigger> MiningSession::pop_all() const {
  std::vector<tvx_trigger> records;
  tvx_trigger record;
  // Any status other than TVX_OK ends the loop, not only an empty queue.
  while (api_.table.session_pop_trigger(session_.handle(), &record, sizeof record) == TVX_OK) {
    records.push_back(record);
  }
  // A fixed order lets callers compare records with expected ones index by index.
  std::sort(records.begin(), records.end(), [](const tvx_trigger& x, const tvx_trigger& y) {
    return std::tie(x.work_index, x.col_origin, x.row_origin) <
           std::tie(y.work_index, y.col_origin, y.row_origin);
  });
  return records;
}

}  // namespace tvx::pack_test
