/*
 * Validates a job before the builder uses it, stopping at the first problem, and computes how many
 * leading bytes of a row count. check_job must pass first, because dot_product_length divides by
 * noise_rank.
 */
#include "builder/job.h"

#include <fmt/format.h>

namespace tvx::builder {

namespace {

Status check_pattern(const char* name, const PeriodicPattern& p) {
  // A zero count in any dimension makes the product 0, which is refused.
  const uint64_t count = uint64_t(p.count0) * p.count1 * p.count2;
  if (count == 0 || count > kMaxPatternIndices) {
    return Error(fmt::format("{} pattern names {} indices; 1 to {} are supported", name, count,
                             kMaxPatternIndices));
  }
  return {};
}

}  // namespace

Status check_job(const Job& job) {
  const MiningConfig& c = job.config;
  if (c.moe) return Error("mixture-of-experts jobs are not supported yet");
  if (c.k == 0) return Error("k must be above 0");
  if (c.noise_rank == 0) return Error("noise_rank must be above 0");
  if (job.a.size() != uint64_t(job.m) * c.k) {
    return Error(fmt::format("A holds {} bytes, not m*k = {}*{}", job.a.size(), job.m, c.k));
  }
  if (job.bt.size() != uint64_t(job.n) * c.k) {
    return Error(fmt::format("B^T holds {} bytes, not n*k = {}*{}", job.bt.size(), job.n, c.k));
  }
  TVX_TRY(check_pattern("rows", c.rows_pattern));
  TVX_TRY(check_pattern("columns", c.cols_pattern));
  return {};
}

uint64_t dot_product_length(const MiningConfig& config) {
  // With k = 1000 and noise_rank = 32 the remainder is 8, so 992 bytes count; a k below noise_rank
  // gives 0.
  return config.k - config.k % config.noise_rank;
}

}  // namespace tvx::builder
