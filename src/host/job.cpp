/*
 * Checks that a job's sizes, patterns and routing agree with each other, and answers where the
 * worked expert's rows lie in the routing table and in B^T. The segment helpers index the end
 * offsets without checks of their own, so check_job has to succeed before they are called. Without
 * mixture of experts they fall back to the whole of A and to row 0 of B^T.
 */
#include "host/job.h"

#include <fmt/format.h>

#include <algorithm>

namespace tvx::host {

namespace {

Status check_pattern(const char* name, const PeriodicPattern& p) {
  const uint64_t count = cell_count(p);
  if (count == 0 || count > kMaxPatternIndices) {
    return Error(fmt::format("{} pattern names {} indices; 1 to {} are supported", name, count,
                             kMaxPatternIndices));
  }
  return {};
}

Status check_routing(const Job& job) {
  const MoEConfig& c = *job.config.moe;
  const MoeRouting& moe = *job.moe;
  if (c.e == 0) return Error("a mixture-of-experts job needs e above 0");
  if (moe.expert >= c.e) {
    return Error(fmt::format("expert {} is not one of the {} experts", moe.expert, c.e));
  }
  // Widened before multiplying, so a large m * top_k is compared in full and does not wrap to a
  // small count.
  const uint64_t entries = uint64_t(job.m) * c.top_k;
  if (moe.table.size() != entries) {
    return Error(fmt::format("the routing table holds {} entries, not m*top_k = {}*{}",
                             moe.table.size(), job.m, c.top_k));
  }
  if (moe.end_offsets.size() != c.e) {
    return Error(fmt::format("{} routing end offsets for {} experts", moe.end_offsets.size(), c.e));
  }
  // back() needs a non-empty span, which holds here because e is above 0 and the offsets were just
  // found to number e.
  if (!std::is_sorted(moe.end_offsets.begin(), moe.end_offsets.end()) ||
      moe.end_offsets.back() != entries) {
    return Error(fmt::format(
        "the routing end offsets must never decrease and end at the table's {} entries", entries));
  }
  const auto token = std::find_if(moe.table.begin(), moe.table.end(),
                                  [&](uint32_t t) { return t >= job.m; });
  if (token != moe.table.end()) {
    return Error(fmt::format("routing entry {} names token {}, beyond the {} rows of A",
                             token - moe.table.begin(), *token, job.m));
  }
  return {};
}

}  // namespace

Status check_job(const Job& job) {
  const MiningConfig& c = job.config;
  // Once both are known to be present or absent together, check_routing can dereference both
  // optionals.
  if (c.moe.has_value() != job.moe.has_value()) {
    return Error("a mixture-of-experts job needs both its configuration and its routing");
  }
  if (c.k == 0) return Error("k must be above 0");
  if (c.noise_rank == 0) return Error("noise_rank must be above 0");
  if (job.a.size() != uint64_t(job.m) * c.k) {
    return Error(fmt::format("A holds {} bytes, not m*k = {}*{}", job.a.size(), job.m, c.k));
  }
  if (c.moe) TVX_TRY(check_routing(job));
  const uint64_t experts = c.moe ? c.moe->e : 1;
  if (job.bt.size() != uint64_t(job.n) * experts * c.k) {
    return Error(c.moe ? fmt::format("B^T holds {} bytes, not n*e*k = {}*{}*{}", job.bt.size(),
                                     job.n, experts, c.k)
                       : fmt::format("B^T holds {} bytes, not n*k = {}*{}", job.bt.size(), job.n,
                                     c.k));
  }
  TVX_TRY(check_pattern("rows", c.rows_pattern));
  TVX_TRY(check_pattern("columns", c.cols_pattern));
  return {};
}

Segment expert_segment(const MoeRouting& moe) {
  // Offsets store only ends, so a start is the end of the expert before, and 0 for expert 0. With
  // ends {3, 3, 7}, expert 1 gets the empty [3, 3) and expert 2 gets [3, 7).
  return {.start = moe.expert == 0 ? 0 : moe.end_offsets[moe.expert - 1u],
          .end = moe.end_offsets[moe.expert]};
}

uint32_t tile_row_space(const Job& job) {
  if (!job.moe) return job.m;
  const Segment s = expert_segment(*job.moe);
  return s.end - s.start;
}

uint64_t expert_first_row(const Job& job) {
  // Widened first, so the product of a 16-bit expert and a 32-bit n always fits.
  return job.moe ? uint64_t(job.moe->expert) * job.n : 0;
}

}  // namespace tvx::host
